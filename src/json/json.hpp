#pragma once
// The program's JSON codec: a compact byte-exact writer, a streaming reader
// with line/column positions in its error texts, and per-record descriptors
// that drive both.
//
// Declaring a record (in the record's own namespace, found by argument-
// dependent lookup; or as a specialisation of dovu::json::Describe<T> with a
// static describe()):
//
//   struct WindowSize { float width = 0; float height = 0; };
//   inline auto describe_json(dovu::json::Tag<WindowSize>) {
//       using namespace dovu::json;
//       return record<WindowSize>("WindowSize",
//                                 field("width", &WindowSize::width),
//                                 field("height", &WindowSize::height));
//   }
//
//   to_json(WindowSize{800, 600})                    -> {"width":800.0,"height":600.0}
//   from_json_text<WindowSize>(R"({"width":1})")     -> error "missing field `height` at line 1 column 11"
//
// Field options (chainable): .or_default() (missing reads as a value-
// initialised member), .default_value(v), .omit_when_none(), .omit_when_empty(),
// .omit_when_default(), .omit_if(pred). Record options: .refuse_unknown_fields(),
// .short_array_text("struct Range").
//
// Enumerations: a C++ enum whose values are 0..N-1 in declaration order,
//   inline auto describe_json(dovu::json::Tag<PaletteColor>) {
//       return dovu::json::unit_enum<PaletteColor>("PaletteColor", {"Gray", "Red"});
//   }
// or a std::variant whose alternatives are the variants in declaration order:
//   using Block = std::variant<TextBlock, ImageBlock>;
//   inline auto describe_json(dovu::json::Tag<Block>) {
//       using namespace dovu::json;
//       return variant_enum<Block>("Block",
//                                  struct_variant("Text"),                        // fields of Describe<TextBlock>
//                                  newtype_variant("Image", &ImageBlock::image),  // one value
//                                  unit_variant("Stale"));                        // no data
//   }
//
// A type made only of standard types (say std::variant<std::string,
// std::monostate>) has no namespace of ours for that lookup: specialise
//   template <> struct dovu::json::Describe<Answer> { static auto describe() { ... } };
// at global scope instead. Alternatives may repeat a type; they are told
// apart by position. newtype_variant("Saved") with no member makes the
// alternative itself the value.
//
// Integer fields take their error word from the type: u8, u16, u32, u64
// (also std::size_t), i32, i64; a count whose word is "usize" takes the codec
// `as_usize` (field("count", &R::count, as_usize), map_of<std::uint64_t>(as_usize)).
//
// Values the descriptors do not cover: give a field a codec of its own,
//   field("data", &Upload::bytes, custom<std::vector<uint8_t>>(write_fn, read_fn))
// where write_fn(Writer&, const V&) and read_fn(Reader&, V&) -> Status use the
// Writer and Reader primitives below.
//
// The parts: writer.hpp, reader.hpp, codec.hpp (standard types, top level),
// descriptors.hpp (records and enumerations), value.hpp (plain values).

#include "json/codec.hpp"
#include "json/descriptors.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

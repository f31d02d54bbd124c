// Writes the emoji catalogue: two "# " header lines, then one line per fully-qualified
// emoji of the emoji test data, in its order: the emoji, its English name and its
// Korean keywords joined by " | ", separated by TABs, each line ended by CR LF.
//
// usage: node gen-emoji.mjs <node_modules folder> <output file>
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [modules, output] = process.argv.slice(2);
if (!modules || !output) {
  console.error('usage: node gen-emoji.mjs <node_modules folder> <output file>');
  process.exit(2);
}

const unicodeDir = fs.readdirSync(path.join(modules, '@unicode')).find((d) => d.startsWith('unicode-'));
const unicodeRoot = path.join(modules, '@unicode', unicodeDir);
const emojiVersion = unicodeDir.replace(/^unicode-/, '').replace(/\.0$/, '');
const load = async (rel) => (await import(pathToFileURL(path.join(unicodeRoot, rel)).href)).default;
const testOrder = await load('Sequence_Property/Emoji_Test/index.mjs');
const rgi = new Set(await load('Sequence_Property/RGI_Emoji/index.mjs'));

const readJson = (p) => JSON.parse(fs.readFileSync(path.join(modules, p), 'utf8'));
const cldrVersion = readJson('cldr-annotations-full/package.json').version;
const annotations = (pkg, kind, locale) => {
  const data = readJson(`${pkg}/${kind}/${locale}/annotations.json`);
  return data[kind].annotations;
};
const en = [annotations('cldr-annotations-full', 'annotations', 'en'),
            annotations('cldr-annotations-derived-full', 'annotationsDerived', 'en')];
const ko = [annotations('cldr-annotations-full', 'annotations', 'ko'),
            annotations('cldr-annotations-derived-full', 'annotationsDerived', 'ko')];

// CLDR keys its annotations without emoji presentation selectors.
const lookup = (tables, emoji) => {
  for (const key of [emoji, emoji.replace(/\uFE0F/g, '')]) {
    for (const table of tables) if (table[key]) return table[key];
  }
  return undefined;
};

const clean = (text) => text.replace(/[\t\r\n]/g, ' ').trim();
const lines = [
  `# Version: ${emojiVersion}`,
  `# Sources: Unicode emoji test data ${emojiVersion} (emoji and order; English names from ` +
    `the Unicode CLDR ${cldrVersion} English annotations) and the Unicode CLDR ${cldrVersion} Korean annotations`,
];
const missing = [];
let withoutKeywords = 0;
for (const emoji of testOrder) {
  if (!rgi.has(emoji)) continue;  // fully-qualified forms only
  const english = lookup(en, emoji);
  if (!english || !english.tts || english.tts.length === 0) {
    missing.push(emoji);
    continue;
  }
  const korean = lookup(ko, emoji);
  const keywords = (korean && korean.default ? korean.default : []).map(clean).filter((k) => k.length > 0);
  if (keywords.length === 0) withoutKeywords++;
  lines.push(`${emoji}\t${clean(english.tts[0])}\t${keywords.join(' | ')}`);
}
if (missing.length > 0) {
  console.error(`no English name for ${missing.length} emoji: ${missing.join(' ')}`);
  process.exit(1);
}

const text = lines.map((l) => `${l}\r\n`).join('');
const tmp = `${output}.tmp`;
fs.writeFileSync(tmp, text);
fs.renameSync(tmp, output);
const longest = Math.max(...lines.map((l) => Buffer.byteLength(l)));
console.log(`${output}: ${lines.length - 2} entries, ${Buffer.byteLength(text)} bytes, ` +
  `longest line ${longest} bytes, ${withoutKeywords} without Korean keywords ` +
  `(emoji ${emojiVersion}, CLDR ${cldrVersion})`);

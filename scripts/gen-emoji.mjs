// Writes the emoji catalogue: two "# " header lines, then one line per fully-qualified
// emoji of the emoji test data, in its order: the emoji, its English name and its
// Korean keywords joined by " | ", separated by TABs, each line ended by CR LF. The
// Korean keywords are the annotation's keywords and then its Korean name, unless
// that is one of them already; an emoji the Korean annotations do not know yet has
// an empty keyword field.
//
// usage: node gen-emoji.mjs <node_modules folder> <output file>
// The folder holds the emoji data (@unicode/unicode-*) and two CLDR releases of the
// annotations: names-full and names-derived for the English names, keywords-full and
// keywords-derived for the Korean keywords.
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
const namesVersion = readJson('names-full/package.json').version;
const keywordsVersion = readJson('keywords-full/package.json').version;
const annotations = (pkg, kind, locale) => {
  const data = readJson(`${pkg}/${kind}/${locale}/annotations.json`);
  return data[kind].annotations;
};
const en = [annotations('names-full', 'annotations', 'en'),
            annotations('names-derived', 'annotationsDerived', 'en')];
const ko = [annotations('keywords-full', 'annotations', 'ko'),
            annotations('keywords-derived', 'annotationsDerived', 'ko')];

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
  `# Sources: Unicode emoji test data ${emojiVersion} (emoji, order and English names, from ` +
    `the Unicode CLDR ${namesVersion} English annotations) and the Unicode CLDR ${keywordsVersion} Korean annotations`,
];
const missing = [];
let withoutKeywords = 0;
let fewestKeywords = Infinity;
let mostKeywords = 0;
for (const emoji of testOrder) {
  if (!rgi.has(emoji)) continue;  // fully-qualified forms only
  const english = lookup(en, emoji);
  if (!english || !english.tts || english.tts.length === 0) {
    missing.push(emoji);
    continue;
  }
  const korean = lookup(ko, emoji);
  const keywords = (korean && korean.default ? korean.default : []).map(clean).filter((k) => k.length > 0);
  const koreanName = korean && korean.tts && korean.tts.length > 0 ? clean(korean.tts[0]) : '';
  if (koreanName.length > 0 && !keywords.includes(koreanName)) keywords.push(koreanName);
  if (keywords.length === 0) withoutKeywords++;
  else fewestKeywords = Math.min(fewestKeywords, keywords.length);
  mostKeywords = Math.max(mostKeywords, keywords.length);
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
  `longest line ${longest} bytes, ${fewestKeywords} to ${mostKeywords} Korean keywords, ` +
  `${withoutKeywords} without (emoji ${emojiVersion}, CLDR ${namesVersion} names, ${keywordsVersion} keywords)`);

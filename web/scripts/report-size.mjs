// Prints the size of the page the executable embeds: each file of the build output
// ($PELLWICK_WEB_DIST, set by the CMake build) raw and after Brotli,
// and the script's Brotli size against its 150 KB budget. Informational; never fails the build.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const dist = process.env.PELLWICK_WEB_DIST;
if (!dist) throw new Error('PELLWICK_WEB_DIST is not set: the page is built by the CMake build');
const kScriptBudget = 150 * 1024;

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? walk(path) : [path];
  });
}

const kb = (n) => `${(n / 1024).toFixed(1)} KB`;
let rawTotal = 0;
let brTotal = 0;
let scriptBr = 0;
for (const path of walk(dist).sort()) {
  const bytes = readFileSync(path);
  const br = brotliCompressSync(bytes, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11 },
  }).length;
  rawTotal += bytes.length;
  brTotal += br;
  if (path.endsWith('.js')) scriptBr += br;
  console.log(`  ${relative(dist, path).padEnd(32)} ${kb(bytes.length).padStart(10)} ${kb(br).padStart(10)} br`);
}
console.log(`Embedded page: ${kb(rawTotal)} raw, ${kb(brTotal)} after Brotli`);
const verdict = scriptBr <= kScriptBudget ? 'within' : 'OVER';
console.log(`Page script after Brotli: ${kb(scriptBr)} (${verdict} the ${kb(kScriptBudget)} budget)`);

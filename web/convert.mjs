#!/usr/bin/env node
// Converts a PSG file with the page's WebAssembly module, under node:
//
//   node web/convert.mjs [--pcm16] [--stems] [--info] IN.psg [OUT.wav]
//
// The same module and the same JavaScript as the page, so its bytes are the page's bytes; the
// tests compare them with the command line's. The output name, when none is given, is the one
// the command line derives. The module is taken from build-web/site (`make web`), or from the
// folder that TONEMILL_SITE names. Exit status: 0 done, 1 refused or not written, 2 usage.
import { readFile, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const USAGE = 'use: node web/convert.mjs [--pcm16] [--stems] [--info] input.psg [output.wav]';

function parse(args) {
  const options = { pcm16: false, stems: false, info: false, names: [] };
  let optionsEnd = false;
  for (const arg of args) {
    if (!optionsEnd && arg === '--') optionsEnd = true;
    else if (!optionsEnd && arg === '--pcm16') options.pcm16 = true;
    else if (!optionsEnd && arg === '--stems') options.stems = true;
    else if (!optionsEnd && (arg === '--info' || arg === '-i')) options.info = true;
    else if (!optionsEnd && arg.startsWith('-') && arg !== '-') return { unknown: arg };
    else options.names.push(arg);
  }
  return options;
}

async function main() {
  const options = parse(process.argv.slice(2));
  if (options.unknown !== undefined || options.names.length === 0) {
    if (options.unknown !== undefined) console.error(`Unknown option: ${options.unknown}`);
    console.error(USAGE);
    return 2;
  }
  const site = process.env.TONEMILL_SITE ?? join(dirname(fileURLToPath(import.meta.url)), '..', 'build-web', 'site');
  let api;
  try {
    api = await import(pathToFileURL(join(site, 'tonemill.mjs')).href);
  } catch (error) {
    console.error(`tonemill: ${join(site, 'tonemill.mjs')}: ${error.message} (run \`make web\` first)`);
    return 1;
  }
  const tonemill = await api.loadTonemill(await readFile(join(site, 'tonemill-core.wasm')));

  const [inputName, givenOutput] = options.names;
  let input;
  try {
    input = await readFile(inputName);
  } catch (error) {
    console.error('Cannot open input file.');
    console.error(`tonemill: ${inputName}: ${error.message}`);
    return 1;
  }
  const format = options.pcm16 ? api.FORMAT_PCM16 : api.FORMAT_U8;
  // As the command line, --info names the file first, then describes it or gives the refusal.
  if (options.info) process.stdout.write(`File: ${inputName}\n`);
  try {
    if (options.info) {
      process.stdout.write(tonemill.describe(input, format).text);
      return 0;
    }
    const outputName = givenOutput ?? tonemill.outputName(inputName);
    const parts = options.stems ? [api.MIX, api.CHANNEL_A, api.CHANNEL_B, api.CHANNEL_C] : [api.MIX];
    for (const part of parts) {
      const name = part === api.MIX ? outputName : tonemill.stemName(outputName, part);
      try {
        await writeFile(name, tonemill.convert(input, part, format));
      } catch (error) {
        if (error instanceof api.TonemillError) throw error;
        console.error('Unable to write specified file.');
        console.error(`tonemill: ${name}: ${error.message}`);
        return 1;
      }
    }
    return 0;
  } catch (error) {
    if (!(error instanceof api.TonemillError)) throw error;
    // The refusal goes where the command line prints it: on standard output.
    if (error.text !== undefined) process.stdout.write(error.text);
    process.stdout.write(`${error.message}\n`);
    return 1;
  }
}

process.exitCode = await main();

// Runs ONNX Runtime on the encoder graph, batch of one, for the encoder benchmark's reference,
// which drives it line by line so that the two sides take turns in one run.
// Usage: node ort_bench.mjs MODEL.onnx IDS.json; IDS.json maps a length to its ids. Commands on
// standard input, one answer line each on standard output:
//   run N THREADS COUNT  -> the seconds COUNT encodings of the N-token input took
//   check N              -> the output of the N-token input, a JSON array
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';

const require = createRequire(import.meta.url);
const ort = require('onnxruntime-node');

const [model, idsFile] = process.argv.slice(2);
const inputs = JSON.parse(readFileSync(idsFile, 'utf8'));
const feeds = {};
for (const [n, ids] of Object.entries(inputs))
  feeds[n] = { ids: new ort.Tensor('int64', BigInt64Array.from(ids.map(BigInt)), [ids.length]) };

const sessions = {};
async function session(threads) {
  sessions[threads] ??= await ort.InferenceSession.create(model, {
    intraOpNumThreads: threads,
    interOpNumThreads: 1,
    executionMode: 'sequential',
    graphOptimizationLevel: 'all',
  });
  return sessions[threads];
}

for await (const line of createInterface({ input: process.stdin })) {
  const [command, n, threads, count] = line.trim().split(/\s+/);
  if (command === 'run') {
    const s = await session(Number(threads));
    const start = process.hrtime.bigint();
    for (let i = 0; i < Number(count); i++) await s.run(feeds[n]);
    console.log(Number(process.hrtime.bigint() - start) / 1e9);
  } else if (command === 'check') {
    const s = await session(1);
    console.log(JSON.stringify(Array.from((await s.run(feeds[n])).cls.data)));
  } else {
    console.log('unknown');
  }
}
for (const s of Object.values(sessions)) await s.release();

// Times ONNX Runtime on the encoder graph, batch of one, for the encoder benchmark's reference.
// Usage: node ort_bench.mjs MODEL.onnx IDS.json; prints one JSON line:
// {"32": {"1": sentences/s, "4": ...}, "128": {...}, "check": [the first output's 384 values]}
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';

const require = createRequire(import.meta.url);
const ort = require('onnxruntime-node');

const [model, idsFile] = process.argv.slice(2);
const inputs = JSON.parse(readFileSync(idsFile, 'utf8'));  // {"32": [...], "128": [...]}
const out = {};
let check = null;
for (const threads of [1, 4]) {
  const session = await ort.InferenceSession.create(model, {
    intraOpNumThreads: threads,
    interOpNumThreads: 1,
    executionMode: 'sequential',
    graphOptimizationLevel: 'all',
  });
  for (const [n, ids] of Object.entries(inputs)) {
    const feed = { ids: new ort.Tensor('int64', BigInt64Array.from(ids.map(BigInt)), [ids.length]) };
    for (let i = 0; i < 5; i++) await session.run(feed);
    if (check === null) check = Array.from((await session.run(feed)).cls.data);
    let runs = 0;
    const start = process.hrtime.bigint();
    let elapsed = 0;
    while (elapsed < 2.0 || runs < 10) {
      await session.run(feed);
      runs++;
      elapsed = Number(process.hrtime.bigint() - start) / 1e9;
    }
    (out[n] ??= {})[threads] = runs / elapsed;
  }
  await session.release();
}
out.check = check;
console.log(JSON.stringify(out));

// The conformance package imports fs.globSync, which Node 20 lacks; it only uses it to score a
// results folder that these runs never read. This hook hands it fs with a stand-in.
import { register } from 'node:module';

register('data:text/javascript,' + encodeURIComponent(`
  const shim = 'data:text/javascript,' + encodeURIComponent(
    "import fs from 'node:fs'; export * from 'node:fs'; export default fs;" +
    "export function globSync() { throw new Error('globSync is not available on this Node'); }");
  export async function resolve(specifier, context, next) {
    if ((specifier === 'fs' || specifier === 'node:fs') &&
        (context.parentURL || '').includes('@modelcontextprotocol/conformance')) {
      return { url: shim, shortCircuit: true };
    }
    return next(specifier, context);
  }
`));

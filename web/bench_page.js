// Times what the browser page does for one file, in node's engine (the one
// Chromium runs the page in): a fresh module instance from the program
// compiled once, the image put in its memory, then mektarn, d88info and
// d88conv and the ZIP of the nineteen files, as mektarn_web_run does them.
// Prints "RUN_MS INSTANCE_MS STATUS": the median of each over the runs.
// Usage: node bench_page.js SITE_DIR IMAGE RUNS
'use strict';

const fs = require('fs');
const path = require('path');

async function main() {
  const [site, image, runsText] = process.argv.slice(2);
  const createMektarn = require(path.resolve(site, 'mektarn.js'));
  const compiled = await WebAssembly.compile(fs.readFileSync(path.join(site, 'mektarn.wasm')));
  const bytes = new Uint8Array(fs.readFileSync(image));
  const name = path.basename(image);
  const runs = Math.max(1, Number(runsText) || 1);
  const total = [];
  const instance = [];
  let status = -1;
  const events = ['uncaughtException', 'unhandledRejection'];
  for (let i = 0; i <= runs; ++i) {  // the first run warms the engine up
    // Under node each instance hooks the process's error events, which
    // would keep every earlier instance alive; the page has no such hooks.
    const hooks = events.map((event) => process.listeners(event));
    const started = performance.now();
    const module = await createMektarn({
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(compiled, imports).then((made) => receive(made, compiled));
        return {};
      },
      print() {},
      printErr() {},
    });
    const ready = performance.now();
    module.FS.writeFile('/upload', bytes);
    status = module.ccall('mektarn_web_run', 'number', ['string'], [name]);
    module.FS.readFile('/result/report');
    if (module.FS.analyzePath('/result/mektarn-files.zip').exists) {
      module.FS.readFile('/result/mektarn-files.zip');
    }
    const done = performance.now();
    events.forEach((event, k) => {
      for (const hook of process.listeners(event)) {
        if (!hooks[k].includes(hook)) process.removeListener(event, hook);
      }
    });
    if (i > 0) {
      total.push(done - started);
      instance.push(ready - started);
    }
  }
  const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];
  console.log(`${median(total).toFixed(3)} ${median(instance).toFixed(3)} ${status}`);
}

main().catch((error) => {
  console.error(`bench_page: ${error.message || error}`);
  process.exit(1);
});

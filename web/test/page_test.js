// Drives the browser page in Debian's chromium, headless, against the
// native programs: the same files, the same lines, the same D88 image, and
// no request once the page has loaded. Leaves a screenshot of each state in
// WORK/screenshots.
// Usage: node page_test.js SITE_DIR NATIVE_BUILD_DIR WORK_DIR SERVE_SCRIPT
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const { chromium } = require('playwright-core');
const { mektarnJapanese } = require(path.join(__dirname, '..', 'messages.js'));

const [site, native, work, serveScript] = process.argv.slice(2).map((p) => path.resolve(p));
const chromiumPath = process.env.MEKTARN_CHROMIUM || '/usr/bin/chromium';
const kMaxBytes = 64 * 1024 * 1024;
const kStep = 120000;  // ms a step may take

const program = {
  mektarn: path.join(native, 'extract', 'mektarn'),
  d88info: path.join(native, 'info', 'd88info'),
  d88conv: path.join(native, 'conv', 'd88conv'),
  'mektarn-pack': path.join(native, 'pack', 'mektarn-pack'),
  make_sample: path.join(native, 'tools', 'make_sample'),
};
const dirs = {
  inputs: path.join(work, 'inputs'),
  native: path.join(work, 'native'),
  downloads: path.join(work, 'downloads'),
  screenshots: path.join(work, 'screenshots'),
};
const outputNames = ['GUN01.BIN', 'GUN02.BIN'];
for (let k = 0; k <= 16; ++k) outputNames.push('MDAT' + String(k).padStart(2, '0'));

let server;
let origin;
let browser;
let page;
let loaded = false;
const requestsAtLoad = [];
const requestsAfterLoad = [];
const pageErrors = [];  // script errors and refusals of the page's security policy

// What a console shows of a program run on the image in its own folder:
// standard output and error in one stream, in the order written.
function runNative(programName, dir, args) {
  const log = path.join(dir, `${programName}.log`);
  const fd = fs.openSync(log, 'w');
  const result = spawnSync(program[programName], args, { cwd: dir, stdio: ['ignore', fd, fd] });
  fs.closeSync(fd);
  if (result.error) throw result.error;
  return { status: result.status, text: fs.readFileSync(log, 'utf8') };
}

// Every line the programs printed in the test's runs: the table of message
// patterns must know each.
const printed = new Set();
function remember(text) {
  for (const line of text.split('\n')) if (line !== '') printed.add(line);
}

// The native programs on copies of the inputs (a folder for a KryoFlux
// set), laid out as the page lays them out; the report the page must show.
// Several inputs are merged, as the page merges them.
function nativeRunOf(inputs, name) {
  const dir = path.join(dirs.native, name);
  fs.mkdirSync(dir, { recursive: true });
  const args = [];
  for (const input of inputs) {
    const base = path.basename(input);
    fs.cpSync(input, path.join(dir, base), { recursive: true });
    args.push(base);
  }
  const given = args.length > 1 ? ['--merge', ...args] : args;
  const mektarn = runNative('mektarn', dir, given);
  const d88info = runNative('d88info', dir, given);
  remember(mektarn.text);
  remember(d88info.text);
  return {
    dir,
    status: mektarn.status,
    report: `$ mektarn ${given.join(' ')}\n${mektarn.text}$ d88info ${given.join(' ')}\n${d88info.text}`,
  };
}

// The native programs on a copy of the input, named as the page will name
// it; the report the page must show.
function nativeRun(input) {
  const name = path.basename(input);
  const dir = path.join(dirs.native, name);
  fs.mkdirSync(dir, { recursive: true });
  fs.copyFileSync(input, path.join(dir, name));
  const mektarn = runNative('mektarn', dir, [name]);
  const d88info = runNative('d88info', dir, [name]);
  remember(mektarn.text);
  remember(d88info.text);
  return {
    dir,
    status: mektarn.status,
    report: `$ mektarn ${name}\n${mektarn.text}$ d88info ${name}\n${d88info.text}`,
  };
}

// The files of a stored ZIP in their order, each checked against its CRC;
// read here from the format, not by the code under test.
function readStoredZip(bytes) {
  const end = bytes.length - 22;
  assert.ok(end >= 0 && bytes.readUInt32LE(end) === 0x06054b50, 'end of central directory');
  const count = bytes.readUInt16LE(end + 10);
  let at = bytes.readUInt32LE(end + 16);
  const files = new Map();
  for (let i = 0; i < count; ++i) {
    assert.equal(bytes.readUInt32LE(at), 0x02014b50, 'central directory header');
    const method = bytes.readUInt16LE(at + 10);
    const crc = bytes.readUInt32LE(at + 16);
    const size = bytes.readUInt32LE(at + 24);
    const nameLength = bytes.readUInt16LE(at + 28);
    const skip = bytes.readUInt16LE(at + 30) + bytes.readUInt16LE(at + 32);
    const local = bytes.readUInt32LE(at + 42);
    const name = bytes.toString('utf8', at + 46, at + 46 + nameLength);
    at += 46 + nameLength + skip;
    assert.equal(method, 0, `${name} is stored`);
    assert.equal(bytes.readUInt32LE(local), 0x04034b50, `${name}: local header`);
    const start = local + 30 + bytes.readUInt16LE(local + 26) + bytes.readUInt16LE(local + 28);
    const data = bytes.subarray(start, start + size);
    assert.equal(zlib.crc32(data), crc, `${name}: CRC-32`);
    files.set(name, data);
  }
  return files;
}

function hasUnzip() {
  return spawnSync('sh', ['-c', 'command -v unzip'], { stdio: 'ignore' }).status === 0;
}

async function shot(name) {
  await page.screenshot({ path: path.join(dirs.screenshots, `${name}.png`), fullPage: true });
}

function runsSoFar() {
  return page.evaluate(() => Number(document.body.dataset.runs || 0));
}

async function waitForRun(previous) {
  await page.waitForFunction(
    (n) => Number(document.body.dataset.runs || 0) > n && document.body.dataset.state === 'done',
    previous, { timeout: kStep });
}

async function choose(file) {
  const previous = await runsSoFar();
  await page.setInputFiles('#image', file);
  await waitForRun(previous);
}

// Drops the file on the report, far from the chooser: the whole page takes
// a drop.
async function drop(file) {
  const previous = await runsSoFar();
  const data = fs.readFileSync(file).toString('base64');
  await page.evaluate(({ name, data }) => {
    const bytes = Uint8Array.from(atob(data), (ch) => ch.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], name));
    const target = document.getElementById('report');
    for (const type of ['dragenter', 'dragover', 'drop']) {
      target.dispatchEvent(new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }
  }, { name: path.basename(file), data });
  await waitForRun(previous);
}

// Drops several files at once, each under its path (a folder's files are
// named with their folder, as a dropped folder gives them).
async function dropFiles(files) {
  const previous = await runsSoFar();
  const list = files.map(({ name, file }) => ({ name, data: fs.readFileSync(file).toString('base64') }));
  await page.evaluate((list) => {
    const transfer = new DataTransfer();
    for (const { name, data } of list) {
      const bytes = Uint8Array.from(atob(data), (ch) => ch.charCodeAt(0));
      transfer.items.add(new File([bytes], name));
    }
    const target = document.getElementById('report');
    for (const type of ['dragenter', 'dragover', 'drop']) {
      target.dispatchEvent(new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }
  }, list);
  await waitForRun(previous);
}

// A copy of a D88 image in which the controller reported a CRC error in
// the data of one sector, its bytes kept.
function withCrcError(d88, track, r) {
  const bytes = Buffer.from(d88);
  let at = bytes.readUInt32LE(0x20 + 4 * track);
  const count = bytes.readUInt16LE(at + 4);
  for (let k = 0; k < count; ++k) {
    if (bytes[at + 2] === r) {
      bytes[at + 8] = 0xB0;
      return bytes;
    }
    at += 16 + bytes.readUInt16LE(at + 14);
  }
  throw new Error(`no sector R ${r} on track ${track}`);
}

// A ZIP archive of the files, deflated, each under its name: made by
// Python's zipfile, not by the code under test.
function makeZip(out, entries) {
  const script = 'import sys, zipfile\n' +
    'z = zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED)\n' +
    'for i in range(2, len(sys.argv), 2): z.write(sys.argv[i], sys.argv[i + 1])\n' +
    'z.close()\n';
  execFileSync('python3', ['-c', script, out, ...entries.flatMap((e) => [e.file, e.name])]);
}

async function download(id, name) {
  const [file] = await Promise.all([page.waitForEvent('download'), page.click(`#${id}`)]);
  assert.equal(file.suggestedFilename(), name);
  const saved = path.join(dirs.downloads, name);
  await file.saveAs(saved);
  return fs.readFileSync(saved);
}

const reportText = () => page.textContent('#report');

// The line the report is scrolled to: its index, whether it is marked, and
// whether the box shows it whole.
function scrolledLine(p) {
  return p.evaluate(() => {
    const report = document.getElementById('report');
    const index = document.body.dataset.scrolledTo;
    const line = report.querySelector(`[data-line="${index}"]`);
    return {
      index: Number(index),
      marked: line.matches('.error, .warning'),
      text: line.textContent,
      scrollTop: report.scrollTop,
      inView: line.offsetTop >= report.scrollTop &&
        line.offsetTop + line.offsetHeight <= report.scrollTop + report.clientHeight,
    };
  });
}

// The files a run wrote in its folder, by name.
function writtenFiles(dir) {
  return outputNames.filter((name) => fs.existsSync(path.join(dir, name)));
}
const linkCount = (id) => page.locator(`#${id}`).count();

before(async () => {
  for (const [name, file] of Object.entries(program)) {
    assert.ok(fs.existsSync(file),
      `${name} is not built at ${file}: run cmake --workflow --preset sample first`);
  }
  fs.rmSync(work, { recursive: true, force: true });
  for (const dir of Object.values(dirs)) fs.mkdirSync(dir, { recursive: true });

  execFileSync(program.make_sample, [path.join(dirs.inputs, 'sample.d88')]);
  execFileSync(program.make_sample, ['--imd', path.join(dirs.inputs, 'sample.imd')]);
  execFileSync(program.make_sample, ['--kryoflux', path.join(dirs.inputs, 'kf')]);
  // Two dumps of the disk, each missing a sector the other has.
  execFileSync(program.make_sample, ['--without', '44.9', path.join(dirs.inputs, 'dump-a.d88')]);
  execFileSync(program.make_sample, ['--without', '5.4', path.join(dirs.inputs, 'dump-b.d88')]);
  fs.writeFileSync(path.join(dirs.inputs, 'notes.txt'), 'dumped twice\n');
  // One that read a sector of the MDAT data with a CRC error.
  fs.writeFileSync(path.join(dirs.inputs, 'crc-error.d88'),
    withCrcError(fs.readFileSync(path.join(dirs.inputs, 'sample.d88')), 44, 3));
  // The first of them as an ImageDisk file: a damaged dump whose D88 image
  // the page offers.
  execFileSync(program.d88conv, ['--to', 'imd', path.join(dirs.inputs, 'dump-a.d88'),
    path.join(dirs.inputs, 'dump-a.imd')]);
  const setFiles = fs.readdirSync(path.join(dirs.inputs, 'kf')).sort();
  makeZip(path.join(dirs.inputs, 'sample.zip'), [{ file: path.join(dirs.inputs, 'sample.d88'), name: 'sample.d88' }]);
  makeZip(path.join(dirs.inputs, 'kryoflux.zip'), setFiles.map((name) => (
    { file: path.join(dirs.inputs, 'kf', name), name: `dump/kf/${name}` })));
  makeZip(path.join(dirs.inputs, 'flux.zip'), setFiles.map((name) => (
    { file: path.join(dirs.inputs, 'kf', name), name })));
  // Another disk of the same size and layout: a raw image with none of
  // the game's records.
  const other = Buffer.alloc(737280);
  for (let i = 0; i < other.length; ++i) other[i] = 0x20 + ((i * 31 + (i >> 9)) % 0x5F);
  fs.writeFileSync(path.join(dirs.inputs, 'other-game.img'), other);
  // Just over the bound, as a sparse file: it is never read.
  const big = path.join(dirs.inputs, 'whole-drive.img');
  fs.closeSync(fs.openSync(big, 'w'));
  fs.truncateSync(big, kMaxBytes + 1);

  server = spawn(serveScript, ['0', site], { stdio: ['ignore', 'pipe', 'ignore'] });
  origin = await new Promise((resolve, reject) => {
    let seen = '';
    server.stdout.on('data', (chunk) => {
      seen += chunk;
      const match = /port (\d+)/.exec(seen);
      if (match) resolve(`http://127.0.0.1:${match[1]}`);
    });
    server.on('exit', (code) => reject(new Error(`serve_web.sh ended with ${code}: ${seen}`)));
  });

  browser = await chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: [
      ...(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : []),
      '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync',
    ],
  });
  // Playwright gives every launch a fresh profile (--user-data-dir) of its own.
  const context = await browser.newContext({ locale: 'en-US', acceptDownloads: true });
  page = await context.newPage();
  page.on('request', (request) => (loaded ? requestsAfterLoad : requestsAtLoad).push(request.url()));
  page.on('pageerror', (error) => pageErrors.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error') pageErrors.push(message.text());
  });
  await page.goto(`${origin}/`);
  await page.waitForSelector('body[data-state="ready"]', { timeout: kStep });
  loaded = true;
  await shot('01-ready');
});

after(async () => {
  if (browser) await browser.close();
  if (server && server.exitCode === null) {
    const ended = new Promise((resolve) => server.on('exit', resolve));
    server.kill('SIGTERM');
    await ended;
  }
});

test('the site holds index.html and exactly the files it loads', () => {
  const loadedFiles = requestsAtLoad.map((url) => {
    assert.ok(url.startsWith(origin + '/'), `requested ${url}, off the site`);
    const file = url.slice(origin.length + 1);
    return file === '' ? 'index.html' : file;
  });
  assert.deepEqual([...new Set(loadedFiles)].sort(), fs.readdirSync(site).sort());
});

test('the sample image gives the nineteen files and lines of the native run', { timeout: kStep }, async () => {
  const input = path.join(dirs.inputs, 'sample.d88');
  const expected = nativeRun(input);
  assert.equal(expected.status, 0);
  await choose(input);
  await shot('02-sample');
  assert.equal(await reportText(), expected.report);
  assert.equal(await page.getAttribute('body', 'data-status'), '0');
  assert.doesNotMatch((await page.getAttribute('#status', 'class')) || '', /failed/);
  assert.equal(await linkCount('download-d88'), 0, 'a D88 image is offered no D88 image');

  const zip = await download('download', 'mektarn-files.zip');
  const files = readStoredZip(zip);
  assert.deepEqual([...files.keys()], outputNames);
  for (const name of outputNames) {
    assert.ok(files.get(name).equals(fs.readFileSync(path.join(expected.dir, name))), name);
  }
  if (hasUnzip()) {
    execFileSync('unzip', ['-tq', path.join(dirs.downloads, 'mektarn-files.zip')]);
  }
  console.log(`page run time for the sample: ${await page.getAttribute('body', 'data-run-ms')} ms` +
              ' (a fresh instance, mektarn, d88info, d88conv and the ZIP)');
});

test('a ZIP of no image names what it holds and replaces the result', { timeout: kStep }, async () => {
  const input = path.join(dirs.downloads, 'mektarn-files.zip');
  await drop(input);
  await shot('03-zip');
  const report = await reportText();
  // The files the door tells no image are named; those it reads as images
  // are run, as they would be from a folder.
  assert.match(report, /^MDAT16: left out: it is none of the disk image formats mektarn knows$/m);
  assert.ok(await page.locator('#report .left-out').count() >= 17);
  for (const span of await page.locator('#report .left-out, #report .error').allTextContents()) {
    printed.add(span);
  }
  assert.equal(await linkCount('download'), 0);
  assert.equal(await linkCount('download-d88'), 0);
  assert.match(await page.getAttribute('#status', 'class'), /failed/);
  assert.equal(await page.getAttribute('#status', 'role'), 'alert');
});

test('the files of a KryoFlux set dropped at once are one dump', { timeout: kStep }, async () => {
  const folder = path.join(dirs.inputs, 'kf');
  // Files dropped without their folder wait in one named "kryoflux".
  const expected = { dir: path.join(dirs.native, 'kryoflux-files') };
  fs.mkdirSync(expected.dir, { recursive: true });
  fs.cpSync(folder, path.join(expected.dir, 'kryoflux'), { recursive: true });
  const native = {
    mektarn: runNative('mektarn', expected.dir, ['kryoflux']),
    d88info: runNative('d88info', expected.dir, ['kryoflux']),
  };
  remember(native.mektarn.text);
  remember(native.d88info.text);
  assert.equal(native.mektarn.status, 0, native.mektarn.text);
  await dropFiles(fs.readdirSync(folder).sort().map((name) => ({ name, file: path.join(folder, name) })));
  await shot('10-kryoflux-set');
  assert.equal(await reportText(),
    `$ mektarn kryoflux\n${native.mektarn.text}$ d88info kryoflux\n${native.d88info.text}`);
  const files = readStoredZip(await download('download', 'mektarn-files.zip'));
  for (const name of outputNames) {
    assert.ok(files.get(name).equals(fs.readFileSync(path.join(expected.dir, name))), name);
  }
  // One dump, named as d88conv names it: nothing was merged.
  const converted = path.join(expected.dir, 'kryoflux-native.d88');
  execFileSync(program.d88conv, [path.join(expected.dir, 'kryoflux'), converted]);
  assert.ok((await download('download-d88', 'kryoflux.d88')).equals(fs.readFileSync(converted)));
  assert.equal(await page.getAttribute('#download-d88', 'class'), 'whole');
});

test('two KryoFlux sets in folders dropped at once are two dumps, merged', { timeout: kStep }, async () => {
  const folder = path.join(dirs.inputs, 'kf');
  const names = fs.readdirSync(folder).sort();
  // The second waits in a numbered folder, as a second image of a name
  // already taken does: numbered after its first file's place in the drop.
  const second = `${names.length + 1}/kf`;
  const dir = path.join(dirs.native, 'two-sets');
  fs.mkdirSync(path.join(dir, String(names.length + 1)), { recursive: true });
  fs.cpSync(folder, path.join(dir, 'kf'), { recursive: true });
  fs.cpSync(folder, path.join(dir, second), { recursive: true });
  const given = ['--merge', 'kf', second];
  const mektarn = runNative('mektarn', dir, given);
  const d88info = runNative('d88info', dir, given);
  remember(mektarn.text);
  remember(d88info.text);
  assert.equal(mektarn.status, 0, mektarn.text);
  await dropFiles([
    ...names.map((name) => ({ name: `first/kf/${name}`, file: path.join(folder, name) })),
    ...names.map((name) => ({ name: `second/kf/${name}`, file: path.join(folder, name) })),
  ]);
  assert.equal(await reportText(),
    `$ mektarn ${given.join(' ')}\n${mektarn.text}$ d88info ${given.join(' ')}\n${d88info.text}`);
  assert.equal(await page.getAttribute('#download-d88', 'download'), 'merged.d88');
});

test('a damaged KryoFlux set, then the stream files of another dropped on it: merged', { timeout: kStep }, async () => {
  // A set that lacks the stream file of a track of the MDAT data.
  const folder = path.join(dirs.inputs, 'kf');
  const whole = fs.readdirSync(folder).sort();
  const damaged = whole.filter((name) => name !== 'track22.0.raw');
  const dir = path.join(dirs.native, 'damaged-set');
  fs.mkdirSync(path.join(dir, 'kryoflux'), { recursive: true });
  for (const name of damaged) fs.copyFileSync(path.join(folder, name), path.join(dir, 'kryoflux', name));
  // The second set's files, dropped without a folder as the first's were,
  // wait in one of their own.
  fs.cpSync(folder, path.join(dir, 'dump2'), { recursive: true });
  const refused = runNative('mektarn', dir, ['kryoflux']);
  remember(refused.text);
  remember(runNative('d88info', dir, ['kryoflux']).text);
  assert.equal(refused.status, 1);
  await dropFiles(damaged.map((name) => ({ name, file: path.join(folder, name) })));
  assert.ok((await reportText()).startsWith(`$ mektarn kryoflux\n${refused.text}`));
  assert.equal(await page.getAttribute('#download-d88', 'download'), 'kryoflux-damaged.d88');
  assert.equal(await page.getAttribute('#download-d88', 'class'), 'damaged');
  assert.ok(await page.isVisible('#salvage'));

  const given = ['--merge', 'kryoflux', 'dump2'];
  const mektarn = runNative('mektarn', dir, given);
  const d88info = runNative('d88info', dir, given);
  remember(mektarn.text);
  remember(d88info.text);
  assert.equal(mektarn.status, 0, mektarn.text);
  await dropFiles(whole.map((name) => ({ name, file: path.join(folder, name) })));
  assert.equal(await reportText(),
    `$ mektarn ${given.join(' ')}\n${mektarn.text}$ d88info ${given.join(' ')}\n${d88info.text}`);
  const files = readStoredZip(await download('download', 'mektarn-files.zip'));
  for (const name of outputNames) {
    assert.ok(files.get(name).equals(fs.readFileSync(path.join(dir, name))), name);
  }
});

test('a ZIP of an image is read as the image', { timeout: kStep }, async () => {
  const expected = nativeRun(path.join(dirs.inputs, 'sample.d88'));
  await choose(path.join(dirs.inputs, 'sample.zip'));
  await shot('11-zip-of-image');
  assert.equal(await reportText(), expected.report);
  const files = readStoredZip(await download('download', 'mektarn-files.zip'));
  for (const name of outputNames) {
    assert.ok(files.get(name).equals(fs.readFileSync(path.join(expected.dir, name))), name);
  }
});

test('edited MDAT05 goes back through #pack-files as mektarn-pack puts it', { timeout: kStep }, async () => {
  // The page has just read sample.zip's image.
  const dir = path.join(dirs.native, 'pack');
  fs.mkdirSync(dir, { recursive: true });
  fs.copyFileSync(path.join(dirs.inputs, 'sample.d88'), path.join(dir, 'sample.d88'));
  const edited = Buffer.from(fs.readFileSync(path.join(dirs.native, 'sample.d88', 'MDAT05')));
  edited[3] ^= 0x01;
  const editedFile = path.join(dirs.inputs, 'MDAT05');
  fs.writeFileSync(editedFile, edited);
  fs.writeFileSync(path.join(dir, 'MDAT05'), edited);
  const native = runNative('mektarn-pack', dir, ['sample.d88']);
  assert.equal(native.status, 0, native.text);
  // The page takes the files from those chosen on it, and says so.
  const taken = 'Taken from the folder: MDAT05\n';
  assert.ok(native.text.startsWith(taken), native.text);
  const pageText = 'Taken from the edited files: MDAT05\n' + native.text.slice(taken.length);
  remember(pageText);
  assert.ok(await page.isEnabled('#pack-files'));
  const previous = await runsSoFar();
  await page.setInputFiles('#pack-files', editedFile);
  await waitForRun(previous);
  await shot('12-packed');
  assert.ok((await reportText()).endsWith(`$ mektarn-pack sample.d88\n${pageText}`));
  // The report shows the pack's lines, not the top of the read before.
  const line = await scrolledLine(page);
  assert.equal(line.text, '$ mektarn-pack sample.d88');
  assert.ok(line.scrollTop > 0 && line.inView, JSON.stringify(line));
  const packed = await download('packed', 'sample-packed.d88');
  assert.ok(packed.equals(fs.readFileSync(path.join(dir, 'sample-packed.d88'))), 'the packed image');
});

test('a ZIP of a KryoFlux set in a folder of it is read as the set', { timeout: kStep }, async () => {
  const dir = path.join(dirs.native, 'kryoflux-zip');
  fs.mkdirSync(dir, { recursive: true });
  fs.cpSync(path.join(dirs.inputs, 'kf'), path.join(dir, 'kf'), { recursive: true });
  const mektarn = runNative('mektarn', dir, ['kf']);
  const d88info = runNative('d88info', dir, ['kf']);
  assert.equal(mektarn.status, 0);
  await drop(path.join(dirs.inputs, 'kryoflux.zip'));
  await shot('13-zip-of-set');
  assert.equal(await reportText(), `$ mektarn kf\n${mektarn.text}$ d88info kf\n${d88info.text}`);
  // The edited files chosen for the image before are not this one's.
  assert.equal(await page.evaluate(() => document.getElementById('pack-files').files.length), 0);
  const files = readStoredZip(await download('download', 'mektarn-files.zip'));
  for (const name of outputNames) {
    assert.ok(files.get(name).equals(fs.readFileSync(path.join(dir, name))), name);
  }
});

test('two dumps missing different sectors are merged; a text file beside them is named', { timeout: kStep }, async () => {
  const a = path.join(dirs.inputs, 'dump-a.d88');
  const b = path.join(dirs.inputs, 'dump-b.d88');
  const expected = nativeRunOf([a, b], 'two-dumps');
  assert.equal(expected.status, 0);
  await page.setInputFiles('#image', []);
  const previous = await runsSoFar();
  await page.setInputFiles('#image', [a, path.join(dirs.inputs, 'notes.txt'), b]);
  await waitForRun(previous);
  await shot('14-two-dumps');
  const leftOut = 'notes.txt: left out: it is text';
  printed.add(leftOut);
  assert.equal(await reportText(), `${leftOut}\n${expected.report}`);
  const files = readStoredZip(await download('download', 'mektarn-files.zip'));
  for (const name of outputNames) {
    assert.ok(files.get(name).equals(fs.readFileSync(path.join(expected.dir, name))), name);
  }
  const merged = path.join(expected.dir, 'merged-native.d88');
  execFileSync(program.d88conv, ['-o', merged, a, b]);
  assert.ok((await download('download-d88', 'merged.d88')).equals(fs.readFileSync(merged)));
});

test('a ZIP of a KryoFlux set at its top is the set of its name', { timeout: kStep }, async () => {
  const dir = path.join(dirs.native, 'flux-zip');
  fs.mkdirSync(dir, { recursive: true });
  fs.cpSync(path.join(dirs.inputs, 'kf'), path.join(dir, 'flux'), { recursive: true });
  const mektarn = runNative('mektarn', dir, ['flux']);
  const d88info = runNative('d88info', dir, ['flux']);
  await drop(path.join(dirs.inputs, 'flux.zip'));
  assert.equal(await reportText(), `$ mektarn flux\n${mektarn.text}$ d88info flux\n${d88info.text}`);
  assert.equal(await linkCount('download'), 1);
  assert.equal(await page.getAttribute('#download-d88', 'download'), 'flux.d88');
});

test('a damaged dump: its refusal, what salvage gives, and a second dump dropped on it', { timeout: kStep }, async () => {
  const a = path.join(dirs.inputs, 'dump-a.d88');
  const b = path.join(dirs.inputs, 'dump-b.d88');
  const refused = nativeRun(a);
  assert.equal(refused.status, 1);
  await choose(a);
  assert.equal(await reportText(), refused.report);
  assert.equal(await page.getAttribute('body', 'data-status'), '1');
  assert.match(await page.textContent('#status'), /dump-a\.d88 is a damaged dump/);
  assert.ok(await page.isVisible('#salvage'));
  assert.match(await page.textContent('#next-steps'), /another dump of this disk/);
  assert.equal(await linkCount('download'), 0);
  const refusal = await scrolledLine(page);
  assert.ok(refusal.marked && refusal.inView, JSON.stringify(refusal));
  assert.match(refusal.text, /it is a damaged dump/);
  await shot('16-damaged');
  // At a phone's width the page still reads, and the switch keeps its word.
  await page.setViewportSize({ width: 360, height: 740 });
  const button = await page.locator('#lang').boundingBox();
  const lineHeight = await page.evaluate(() => parseFloat(getComputedStyle(document.getElementById('lang')).lineHeight));
  assert.ok(button.height < 2 * lineHeight, `the switch is ${button.height} px high`);
  await shot('17-damaged-360px');
  await page.setViewportSize({ width: 1280, height: 720 });

  // Salvage: what mektarn --salvage writes, under the refusal.
  const dir = path.join(dirs.native, 'salvage');
  fs.mkdirSync(dir, { recursive: true });
  fs.copyFileSync(a, path.join(dir, 'dump-a.d88'));
  const salvaged = runNative('mektarn', dir, ['--salvage', 'dump-a.d88']);
  remember(salvaged.text);
  const written = writtenFiles(dir);
  assert.ok(written.length > 3 && written.length < outputNames.length, written.join(' '));
  const before = (await reportText()).length;
  const previous = await runsSoFar();
  await page.click('#salvage');
  await waitForRun(previous);
  await shot('18-salvaged');
  assert.equal((await reportText()).slice(before), `$ mektarn --salvage dump-a.d88\n${salvaged.text}`);
  const files = readStoredZip(await download('salvaged', 'mektarn-salvaged-files.zip'));
  assert.deepEqual([...files.keys()], written);
  for (const name of written) {
    assert.ok(files.get(name).equals(fs.readFileSync(path.join(dir, name))), name);
  }
  assert.match(await page.textContent('#status'), new RegExp(`wrote ${written.length} of the nineteen`));
  const line = await scrolledLine(page);
  assert.ok(line.marked && line.inView && line.scrollTop > 0, JSON.stringify(line));
  assert.ok(salvaged.text.includes(line.text + '\n'), line.text);

  // Another dump dropped on it is merged with it: the nineteen files.
  const merged = nativeRunOf([a, b], 'damaged-then-second');
  assert.equal(merged.status, 0);
  await drop(b);
  await shot('19-merged-on-drop');
  assert.equal(await reportText(), merged.report);
  assert.match(await page.textContent('#status'), /from dump-a\.d88 \+ dump-b\.d88\./);
  const whole = readStoredZip(await download('download', 'mektarn-files.zip'));
  for (const name of outputNames) {
    assert.ok(whole.get(name).equals(fs.readFileSync(path.join(merged.dir, name))), name);
  }
  assert.ok(await page.isHidden('#next-steps'));
  assert.equal(await page.getAttribute('#download-d88', 'download'), 'merged.d88');
  // A whole result holds nothing more: the next file is read alone.
  const other = path.join(dirs.inputs, 'other-game.img');
  const wrong = nativeRun(other);
  await choose(other);
  assert.equal(await reportText(), wrong.report);
});

test('files written with damaged bytes are said to be, and a good dump dropped on them mends them', { timeout: kStep }, async () => {
  const input = path.join(dirs.inputs, 'crc-error.d88');
  const expected = nativeRun(input);
  assert.equal(expected.status, 2, expected.report);
  await choose(input);
  await shot('22-damaged-bytes');
  assert.equal(await reportText(), expected.report);
  assert.match(await page.textContent('#status'), /some of them hold bytes of damaged sectors/);
  assert.doesNotMatch((await page.getAttribute('#status', 'class')) || '', /failed/);
  const files = readStoredZip(await download('download', 'mektarn-files-damaged.zip'));
  for (const name of outputNames) {
    assert.ok(files.get(name).equals(fs.readFileSync(path.join(expected.dir, name))), name);
  }
  assert.equal(await page.getAttribute('#download', 'class'), 'damaged');
  assert.ok(await page.isVisible('#next-steps'));
  assert.ok(await page.isHidden('#salvage'));
  const line = await scrolledLine(page);
  assert.ok(line.marked && line.inView, JSON.stringify(line));
  // The good dump dropped on it: the sector read good, the files whole.
  const sample = path.join(dirs.inputs, 'sample.d88');
  const merged = nativeRunOf([input, sample], 'crc-error-then-good');
  assert.equal(merged.status, 0, merged.report);
  await drop(sample);
  assert.equal(await reportText(), merged.report);
  const whole = readStoredZip(await download('download', 'mektarn-files.zip'));
  for (const name of outputNames) {
    assert.ok(whole.get(name).equals(fs.readFileSync(path.join(dirs.native, 'sample.d88', name))), name);
  }
});

test('the D88 image of a damaged dump is named so and offered as such', { timeout: kStep }, async () => {
  const input = path.join(dirs.inputs, 'dump-a.imd');
  const expected = nativeRun(input);
  assert.equal(expected.status, 1);
  await choose(input);
  await shot('20-damaged-imagedisk');
  assert.equal(await reportText(), expected.report);
  assert.equal(await page.getAttribute('#download-d88', 'download'), 'dump-a-damaged.d88');
  assert.equal(await page.getAttribute('#download-d88', 'class'), 'damaged');
  // Read alone, not merged with it.
  await page.click('#forget');
  assert.ok(await page.isHidden('#next-steps'));
});

test('a wrong disk gives its line and no download', { timeout: kStep }, async () => {
  const input = path.join(dirs.inputs, 'other-game.img');
  const expected = nativeRun(input);
  assert.equal(expected.status, 1);
  await choose(input);
  await shot('04-wrong-disk');
  const report = await reportText();
  assert.equal(report, expected.report);
  assert.match(report, /^mektarn: other-game\.img: .*it is not the right disk/m);
  assert.equal(await page.locator('#report .error').count(), 1);
  assert.equal(await linkCount('download'), 0);
  assert.match(await page.getAttribute('#status', 'class'), /failed/);
});

test('an ImageDisk file gives the nineteen files and the D88 image d88conv makes', { timeout: kStep }, async () => {
  const input = path.join(dirs.inputs, 'sample.imd');
  const expected = nativeRun(input);
  assert.equal(expected.status, 0);
  await choose(input);
  await shot('05-imagedisk');
  assert.equal(await reportText(), expected.report);
  const files = readStoredZip(await download('download', 'mektarn-files.zip'));
  for (const name of outputNames) {
    assert.ok(files.get(name).equals(fs.readFileSync(path.join(expected.dir, name))), name);
  }
  const d88 = await download('download-d88', 'sample.d88');
  const converted = path.join(expected.dir, 'converted.d88');
  execFileSync(program.d88conv, [path.join(expected.dir, 'sample.imd'), converted]);
  assert.ok(d88.equals(fs.readFileSync(converted)), 'the D88 image equals d88conv\'s');
});

test('a file over 64 MiB is refused with one line before it is read', { timeout: kStep }, async () => {
  await choose(path.join(dirs.inputs, 'whole-drive.img'));
  await shot('06-too-big');
  assert.equal(await page.textContent('#status'),
    'whole-drive.img is 67,108,865 bytes, more than the 64 MiB (67,108,864 bytes) this page ' +
    'reads; it was not read. Give it to the mektarn program instead.');
  assert.match(await page.getAttribute('#status', 'class'), /failed/);
  assert.equal(await reportText(), '');
  assert.equal(await linkCount('download'), 0);
  assert.equal(await linkCount('download-d88'), 0);
});

test('Japanese by the browser language, English by the switch, all by keyboard', { timeout: kStep }, async () => {
  const context = await browser.newContext({ locale: 'ja-JP' });
  const japanese = await context.newPage();
  const offSite = [];
  japanese.on('request', (request) => {
    if (!request.url().startsWith(origin + '/')) offSite.push(request.url());
  });
  await japanese.goto(`${origin}/`);
  await japanese.waitForSelector('body[data-state="ready"]', { timeout: kStep });
  assert.equal(await japanese.getAttribute('html', 'lang'), 'ja');
  assert.match(await japanese.textContent('h1'), /ディスクイメージ/);
  assert.equal(await japanese.textContent('label[for="image"]'), 'ディスクイメージ:');
  await japanese.screenshot({ path: path.join(dirs.screenshots, '07-japanese.png'), fullPage: true });

  // Tab reaches the switch, Enter works it, and the next Tab the chooser.
  await japanese.keyboard.press('Tab');
  assert.equal(await japanese.evaluate(() => document.activeElement.id), 'lang');
  await japanese.keyboard.press('Enter');
  assert.equal(await japanese.getAttribute('html', 'lang'), 'en');
  assert.equal(await japanese.textContent('label[for="image"]'), 'Disk image:');
  await japanese.keyboard.press('Tab');
  assert.equal(await japanese.evaluate(() => document.activeElement.id), 'image');
  await japanese.screenshot({ path: path.join(dirs.screenshots, '08-switched.png'), fullPage: true });
  // A wrong disk's refusal in a ja-JP browser: the line as printed, its
  // Japanese under it.
  const refused = await context.newPage();
  await refused.goto(`${origin}/`);
  await refused.waitForSelector('body[data-state="ready"]', { timeout: kStep });
  await refused.setInputFiles('#image', path.join(dirs.inputs, 'other-game.img'));
  await refused.waitForFunction(() => document.body.dataset.state === 'done', null, { timeout: kStep });
  const refusal = await refused.textContent('#report .error .en');
  assert.match(refusal, /^mektarn: other-game\.img: .*it is not the right disk$/);
  const rendering = await refused.textContent('#report .error .ja');
  assert.equal(rendering, mektarnJapanese(refusal));
  assert.match(rendering, /^mektarn: other-game\.img: MDAT データには.*正しいディスクではありません$/);
  // The Japanese first, at the weight of its line; the English under it,
  // lighter.
  const weights = await refused.evaluate(() => {
    const line = document.querySelector('#report .error');
    const first = line.firstElementChild;
    return { first: first.className, ja: getComputedStyle(first).fontWeight,
             line: getComputedStyle(line).fontWeight,
             en: getComputedStyle(line.querySelector('.en')).fontWeight };
  });
  assert.deepEqual(weights, { first: 'ja', ja: weights.line, line: weights.line, en: '400' });
  await refused.screenshot({ path: path.join(dirs.screenshots, '15-japanese-refusal.png'), fullPage: true });
  // A damaged dump, its salvage and its report: every line in Japanese.
  const ran = async (act) => {
    const n = await refused.evaluate(() => Number(document.body.dataset.runs || 0));
    await act();
    await refused.waitForFunction((k) => Number(document.body.dataset.runs || 0) > k &&
      document.body.dataset.state === 'done', n, { timeout: kStep });
  };
  await ran(() => refused.setInputFiles('#image', path.join(dirs.inputs, 'dump-a.imd')));
  await ran(() => refused.click('#salvage'));
  await refused.setViewportSize({ width: 360, height: 740 });
  await refused.screenshot({ path: path.join(dirs.screenshots, '21-japanese-damaged-360px.png'), fullPage: true });
  const english = await refused.locator('#report .untranslated').allTextContents();
  assert.deepEqual(english, []);
  assert.ok(await refused.locator('#report .ja').count() > 20);
  // In English the report holds the lines as printed, and only those.
  await refused.click('#lang');
  assert.equal(await refused.locator('#report .ja').count(), 0);
  assert.deepEqual(offSite, []);
  await context.close();
});

test('opened as a file it says it must be served', { timeout: kStep }, async () => {
  const context = await browser.newContext({ locale: 'en-US' });
  const local = await context.newPage();
  await local.goto('file://' + path.join(site, 'index.html'));
  await local.waitForLoadState('load');
  assert.ok(await local.isVisible('#not-served'));
  assert.match(await local.textContent('#not-served'), /must be served by a web server/);
  assert.ok(await local.isDisabled('#image'));
  assert.equal(await local.textContent('#status'), '');
  await local.screenshot({ path: path.join(dirs.screenshots, '09-file-url.png'), fullPage: true });
  await context.close();
});

test('the table of message patterns knows every line the programs printed', () => {
  assert.ok(printed.size > 20);
  const unknown = [...printed].filter((line) => mektarnJapanese(line) === null);
  assert.deepEqual(unknown, []);
});

test('no script error and nothing the page\'s security policy refused', () => {
  assert.deepEqual(pageErrors, []);
});

test('no request after the page has loaded', () => {
  // Downloads are of blob: URLs, which stay in the browser.
  console.log('after load:', requestsAfterLoad);
  assert.deepEqual(requestsAfterLoad.filter((url) => !url.startsWith('blob:')), []);
});

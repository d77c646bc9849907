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

const [site, native, work, serveScript] = process.argv.slice(2).map((p) => path.resolve(p));
const chromiumPath = process.env.MEKTARN_CHROMIUM || '/usr/bin/chromium';
const kMaxBytes = 64 * 1024 * 1024;
const kStep = 120000;  // ms a step may take

const program = {
  mektarn: path.join(native, 'extract', 'mektarn'),
  d88info: path.join(native, 'info', 'd88info'),
  d88conv: path.join(native, 'conv', 'd88conv'),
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

// The native programs on a copy of the input, named as the page will name
// it; the report the page must show.
function nativeRun(input) {
  const name = path.basename(input);
  const dir = path.join(dirs.native, name);
  fs.mkdirSync(dir, { recursive: true });
  fs.copyFileSync(input, path.join(dir, name));
  const mektarn = runNative('mektarn', dir, [name]);
  const d88info = runNative('d88info', dir, [name]);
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

async function download(id, name) {
  const [file] = await Promise.all([page.waitForEvent('download'), page.click(`#${id}`)]);
  assert.equal(file.suggestedFilename(), name);
  const saved = path.join(dirs.downloads, name);
  await file.saveAs(saved);
  return fs.readFileSync(saved);
}

const reportText = () => page.textContent('#report');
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

test('a ZIP dropped on the page says "unpack it first" and replaces the result', { timeout: kStep }, async () => {
  const input = path.join(dirs.downloads, 'mektarn-files.zip');
  const expected = nativeRun(input);
  assert.equal(expected.status, 1);
  await drop(input);
  await shot('03-zip');
  const report = await reportText();
  assert.equal(report, expected.report);
  assert.match(report, /^mektarn: mektarn-files\.zip: it is a ZIP archive; unpack it first$/m);
  assert.equal(await linkCount('download'), 0);
  assert.equal(await linkCount('download-d88'), 0);
  assert.match(await page.getAttribute('#status', 'class'), /failed/);
  assert.equal(await page.getAttribute('#status', 'role'), 'alert');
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

test('no script error and nothing the page\'s security policy refused', () => {
  assert.deepEqual(pageErrors, []);
});

test('no request after the page has loaded', () => {
  // Downloads are of blob: URLs, which stay in the browser.
  console.log('after load:', requestsAfterLoad);
  assert.deepEqual(requestsAfterLoad.filter((url) => !url.startsWith('blob:')), []);
});

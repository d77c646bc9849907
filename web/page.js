// The page around mektarn's WebAssembly build: takes a chosen or dropped
// file, runs the programs on it in a fresh module instance, and shows what
// they said and made. Nothing is sent anywhere: the only requests are the
// page's own files, made while it loads.
'use strict';

(function () {
  // Larger files go to the programs themselves: the page holds the whole
  // file in memory, and a disk image of this kind is far smaller.
  const kMaxBytes = 64 * 1024 * 1024;

  const TEXTS = {
    en: {
      'title': "mektarn: the game's files from its disk image",
      'intro': "Drop the game's disk image anywhere on this page, or choose it below: a D88 " +
        'image, a raw sector image (.img, .dsk) or an ImageDisk (.IMD) file. mektarn reads ' +
        'it here, in your browser, and offers the nineteen files GUN01.BIN, GUN02.BIN and ' +
        'MDAT00 to MDAT16 as one ZIP file.',
      'choose': 'Disk image:',
      'report-title': 'What the programs said',
      'report-hint': "mektarn's lines exactly as a console shows them, then d88info's report " +
        'of the same file.',
      'privacy': 'Your file never leaves this computer: the page sends nothing anywhere, and ' +
        'every file is read in a fresh copy of the program.',
      'switch': '日本語',
      'loading': 'Loading the program…',
      'ready': 'Ready: choose a disk image, or drop it on the page.',
      'load-failed': 'The program could not be loaded ({reason}). Reload the page.',
      'reading': 'Reading {name}…',
      'ok': 'mektarn wrote the nineteen files from {name}. Save them with the link below.',
      'ok-warnings': 'mektarn wrote the nineteen files from {name}, with warnings: read the ' +
        'marked lines below before you use them.',
      'failed': 'mektarn stopped: it made none of the nineteen files from {name}. The marked ' +
        'lines below say why.',
      'too-big': '{name} is {size} bytes, more than the 64 MiB (67,108,864 bytes) this page ' +
        'reads; it was not read. Give it to the mektarn program instead.',
      'unreadable': '{name} could not be read ({reason}).',
      'crashed': 'The program stopped while reading {name} ({reason}); no file was made.',
      'download': 'Download mektarn-files.zip (the nineteen files)',
      'download-d88': 'Download {file} (the D88 image d88conv makes of it, for emulators)',
    },
    ja: {
      'title': 'mektarn: ディスクイメージからゲームのファイルを取り出す',
      'intro': 'ゲームのディスクイメージをこのページのどこかにドロップするか、下で選んでください。' +
        'D88 イメージ、ベタイメージ (.img, .dsk)、ImageDisk (.IMD) ファイルを読めます。' +
        'mektarn はお使いのブラウザーの中でそれを読み、GUN01.BIN、GUN02.BIN、MDAT00〜MDAT16 の' +
        ' 19 ファイルを 1 つの ZIP ファイルにまとめます。',
      'choose': 'ディスクイメージ:',
      'report-title': 'プログラムの出力',
      'report-hint': 'mektarn の出力をコンソールに表示されるとおりに示し、続けて同じファイルに' +
        'ついての d88info の報告を示します。',
      'privacy': 'ファイルがこのコンピューターの外に出ることはありません。このページはどこにも' +
        '何も送らず、ファイルごとに新しいプログラムのコピーで読みます。',
      'switch': 'English',
      'loading': 'プログラムを読み込んでいます…',
      'ready': '準備ができました。ディスクイメージを選ぶか、ページにドロップしてください。',
      'load-failed': 'プログラムを読み込めませんでした ({reason})。ページを再読み込みしてください。',
      'reading': '{name} を読んでいます…',
      'ok': '{name} から 19 ファイルを書き出しました。下のリンクから保存してください。',
      'ok-warnings': '{name} から 19 ファイルを書き出しましたが、警告があります。' +
        '使う前に下の印の付いた行を読んでください。',
      'failed': 'mektarn は止まりました。{name} からは 19 ファイルのどれも作っていません。' +
        '理由は下の印の付いた行にあります。',
      'too-big': '{name} は {size} バイトあり、このページが読める 64 MiB (67,108,864 バイト) を' +
        '超えるため、読み込んでいません。mektarn プログラムで読んでください。',
      'unreadable': '{name} を読めませんでした ({reason})。',
      'crashed': '{name} を読んでいる途中でプログラムが止まりました ({reason})。' +
        'ファイルは作っていません。',
      'download': 'mektarn-files.zip をダウンロード (19 ファイル)',
      'download-d88': '{file} をダウンロード (d88conv が作る D88 イメージ、エミュレーター用)',
    },
  };

  const body = document.body;
  const chooser = document.getElementById('image');
  const statusLine = document.getElementById('status');
  const downloads = document.getElementById('downloads');
  const report = document.getElementById('report');
  const switcher = document.getElementById('lang');

  let lang = (navigator.language || '').toLowerCase().startsWith('ja') ? 'ja' : 'en';
  let shown = { key: 'loading', params: {}, failed: false };
  let offered = [];  // {id, key, url, file} of the links shown
  let compiled = null;
  let runs = 0;

  function say(key, params) {
    if (key === null) return '';
    let text = TEXTS[lang][key];
    for (const [name, value] of Object.entries(params || {})) {
      text = text.split('{' + name + '}').join(String(value));
    }
    return text;
  }

  function setStatus(key, params, failed) {
    shown = { key, params: params || {}, failed: !!failed };
    statusLine.textContent = say(key, params);
    statusLine.classList.toggle('failed', !!failed);
    // A failure is announced at once; progress waits its turn.
    statusLine.setAttribute('role', failed ? 'alert' : 'status');
  }

  function showLinks() {
    downloads.textContent = '';
    for (const link of offered) {
      const a = document.createElement('a');
      a.id = link.id;
      a.href = link.url;
      a.download = link.file;
      a.textContent = say(link.key, { file: link.file });
      downloads.append(a, ' ');
    }
  }

  function applyLanguage() {
    document.documentElement.lang = lang;
    for (const element of document.querySelectorAll('[data-text]')) {
      element.textContent = TEXTS[lang][element.dataset.text];
    }
    switcher.textContent = say('switch');
    switcher.lang = lang === 'ja' ? 'en' : 'ja';
    statusLine.textContent = say(shown.key, shown.params);
    showLinks();
  }

  function clearResult() {
    for (const link of offered) URL.revokeObjectURL(link.url);
    offered = [];
    showLinks();
    report.textContent = '';
    delete body.dataset.status;
    delete body.dataset.runMs;
  }

  // The programs print UTF-8; the one line they print in Shift_JIS is for
  // the consoles of Japanese systems, and reads as such.
  const utf8 = new TextDecoder('utf-8', { fatal: true });
  let shiftJis = null;
  try {
    shiftJis = new TextDecoder('shift_jis');
  } catch (e) {
    shiftJis = new TextDecoder('utf-8');
  }
  function decode(bytes) {
    try {
      return utf8.decode(bytes);
    } catch (e) {
      return shiftJis.decode(bytes);
    }
  }

  // Each line of the report is led by its tag: '$' a command, 'o' standard
  // output, 'e' standard error. Returns whether any error or warning came.
  function showReport(bytes) {
    let spoke = false;
    let start = 0;
    for (let i = 0; i < bytes.length; ++i) {
      if (bytes[i] !== 10) continue;
      const tag = String.fromCharCode(bytes[start]);
      const line = decode(bytes.subarray(start + 1, i));
      start = i + 1;
      if (tag === 'o') {
        report.append(line + '\n');
        continue;
      }
      const span = document.createElement('span');
      if (tag === '$') {
        span.className = 'command';
        span.textContent = '$ ' + line;
      } else {
        span.className = line.includes(': warning: ') ? 'warning' : 'error';
        span.textContent = line;
        spoke = true;
      }
      report.append(span, '\n');
    }
    return spoke;
  }

  function offer(id, key, bytes, file, type) {
    const url = URL.createObjectURL(new Blob([bytes], { type }));
    offered.push({ id, key, url, file });
  }

  function d88Name(name) {
    const stem = name.replace(/\.[^.]*$/, '');
    return (stem === '' ? 'image' : stem) + '.d88';
  }

  function readResult(module, path) {
    return module.FS.analyzePath(path).exists ? module.FS.readFile(path) : null;
  }

  async function run(file) {
    const ticket = ++runs;
    body.dataset.runs = String(ticket);
    clearResult();
    const name = file.name;
    if (file.size > kMaxBytes) {
      setStatus('too-big', { name, size: file.size.toLocaleString('en-US') }, true);
      body.dataset.state = 'done';
      return;
    }
    setStatus('reading', { name });
    body.dataset.state = 'running';
    let bytes;
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
    } catch (error) {
      if (ticket !== runs) return;
      setStatus('unreadable', { name, reason: error.message || String(error) }, true);
      body.dataset.state = 'done';
      return;
    }
    if (ticket !== runs) return;
    // Lets the browser show the line above before the run holds it.
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    if (ticket !== runs) return;

    const started = performance.now();
    let status, lines, zip, d88;
    try {
      const module = await createMektarn({
        // The program was fetched and compiled once, when the page loaded;
        // each run only instantiates it.
        instantiateWasm(imports, receive) {
          WebAssembly.instantiate(compiled, imports).then((instance) => receive(instance, compiled));
          return {};
        },
        print() {},
        printErr() {},
      });
      if (ticket !== runs) return;
      module.FS.writeFile('/upload', bytes);
      bytes = null;
      status = module.ccall('mektarn_web_run', 'number', ['string'], [name]);
      if (status < 0) throw new Error('the page could not lay out its folder');
      lines = module.FS.readFile('/result/report');
      zip = readResult(module, '/result/mektarn-files.zip');
      d88 = readResult(module, '/result/image.d88');
    } catch (error) {
      if (ticket !== runs) return;
      setStatus('crashed', { name, reason: (error && error.message) || String(error) }, true);
      body.dataset.state = 'done';
      return;
    }
    const ms = Math.round(performance.now() - started);
    if (ticket !== runs) return;

    const spoke = showReport(lines);
    if (status === 0 && zip) {
      offer('download', 'download', zip, 'mektarn-files.zip', 'application/zip');
    }
    if (d88) offer('download-d88', 'download-d88', d88, d88Name(name), 'application/octet-stream');
    showLinks();
    if (status === 0 && zip) {
      setStatus(spoke ? 'ok-warnings' : 'ok', { name });
    } else {
      setStatus('failed', { name }, true);
    }
    body.dataset.status = String(status);
    body.dataset.runMs = String(ms);
    body.dataset.state = 'done';
  }

  function hasFiles(event) {
    return event.dataTransfer && Array.from(event.dataTransfer.types).includes('Files');
  }

  // The whole page takes a dropped file; a browser would otherwise open it
  // in place of the page.
  document.addEventListener('dragover', (event) => {
    if (!hasFiles(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = compiled ? 'copy' : 'none';
    body.classList.add('dragging');
  });
  document.addEventListener('dragleave', (event) => {
    if (event.relatedTarget === null) body.classList.remove('dragging');
  });
  document.addEventListener('drop', (event) => {
    if (!hasFiles(event)) return;
    event.preventDefault();
    body.classList.remove('dragging');
    const file = event.dataTransfer.files[0];
    if (file && compiled) run(file);
  });
  chooser.addEventListener('change', () => {
    if (chooser.files.length > 0) run(chooser.files[0]);
  });
  switcher.addEventListener('click', () => {
    lang = lang === 'ja' ? 'en' : 'ja';
    applyLanguage();
  });

  async function start() {
    applyLanguage();
    // Opened as a file, the page cannot fetch its program: the notice in the
    // page says so, and stays.
    if (location.protocol === 'file:') {
      setStatus(null);
      body.dataset.state = 'not-served';
      return;
    }
    document.getElementById('not-served').hidden = true;
    setStatus('loading');
    try {
      if (typeof createMektarn !== 'function') throw new Error('mektarn.js did not load');
      const response = await fetch('mektarn.wasm');
      if (!response.ok) throw new Error('mektarn.wasm: HTTP ' + response.status);
      compiled = await WebAssembly.compile(await response.arrayBuffer());
    } catch (error) {
      setStatus('load-failed', { reason: error.message || String(error) }, true);
      body.dataset.state = 'failed';
      return;
    }
    chooser.disabled = false;
    setStatus('ready');
    body.dataset.state = 'ready';
  }

  start();
})();

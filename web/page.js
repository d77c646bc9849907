// The page around mektarn's WebAssembly build: takes chosen or dropped
// files (a folder, several dumps of one disk, a ZIP or gzip file, which
// fflate unpacks here), runs the programs on them in a fresh module
// instance, and shows what they said and made; then takes edited files and
// packs them back as mektarn-pack does. Nothing is sent anywhere: the only
// requests are the page's own files, made while it loads.
'use strict';

(function () {
  // Larger files go to the programs themselves: the page holds the whole
  // file in memory, and a disk image of this kind is far smaller.
  const kMaxBytes = 64 * 1024 * 1024;
  // As the programs bound an archive: no more entries than this.
  const kMaxEntries = 1000;
  // mektarn's status when it wrote every file, some holding bytes of
  // damaged sectors.
  const kWrittenDamaged = 2;

  const TEXTS = {
    en: {
      'title': "mektarn: the game's files from its disk image",
      'intro': "Drop the game's disk image anywhere on this page, or choose it below: a D88 " +
        'image, a raw sector image (.img, .dsk), an ImageDisk, Teledisk, NFD, DMK, FDI or DCP ' +
        'file, or a flux dump: SCP, HFE, HxC MFM, or the files (or folder) of a KryoFlux set. ' +
        'Several dumps of one disk are merged; a ZIP or gzip archive is unpacked here. mektarn ' +
        'reads it in your browser and offers the nineteen files GUN01.BIN, GUN02.BIN and ' +
        'MDAT00 to MDAT16 as one ZIP file; edited files go back into the image below.',
      'choose-pack': 'Edited files (GUN01.BIN, GUN02.BIN, MDAT):',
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
      'ok-damaged': 'mektarn wrote the nineteen files from {name}, but some of them hold bytes ' +
        'of damaged sectors, which may be wrong: the marked lines below name them. Another dump ' +
        'of the disk, dropped or chosen now, is merged with it and may mend them.',
      'damaged': 'mektarn stopped: {name} is a damaged dump of the disk, and it made none of the ' +
        'nineteen files. The marked lines below name the damaged sectors.',
      'merging': 'Reading {name}, merged as dumps of one disk…',
      'salvaging': 'Salvaging what {name} holds whole…',
      'salvaged': 'mektarn --salvage wrote {count} of the nineteen files, those the dump holds ' +
        'whole; the marked lines below name the others. Save them with the link below.',
      'salvaged-none': 'mektarn --salvage could write none of the files: the marked lines below ' +
        'say why.',
      'download': 'Download mektarn-files.zip (the nineteen files)',
      'download-damaged': 'Download {file} (the nineteen files; some hold bytes of damaged sectors)',
      'download-salvaged': 'Download {file} ({count} of the nineteen files, those the dump holds whole)',
      'download-d88': 'Download {file} (the D88 image d88conv makes of it, for emulators)',
      'download-d88-damaged': 'Download {file} (the D88 image of this damaged dump, as it was read)',
      'dumps-hint': 'Several dumps of the same disk? Drop or choose them all together: they are ' +
        'merged, each sector taken from the first dump that reads it good.',
      'next-merge': 'Have another dump of this disk? Drop or choose it now: it is merged with ' +
        'this one, which may give the files whole.',
      'salvage': 'Salvage the files it holds whole',
      'forget': 'Read the next files alone',
      'files': '{count} files',
      'archive-refused': 'mektarn stopped: {name} cannot be unpacked here. The marked line below ' +
        'says why.',
      'packing': 'Putting {names} back into the image…',
      'packed': 'mektarn-pack made {file}. Save it with the link below.',
      'pack-failed': 'mektarn-pack stopped and made nothing. The marked lines below say why.',
      'download-packed': 'Download {file} (the image with the edited files)',
    },
    ja: {
      'title': 'mektarn: ディスクイメージからゲームのファイルを取り出す',
      'intro': 'ゲームのディスクイメージをこのページのどこかにドロップするか、下で選んでください。' +
        'D88 イメージ、ベタイメージ (.img, .dsk)、ImageDisk、Teledisk、NFD、DMK、FDI、DCP の' +
        'ファイル、フラックスダンプ (SCP、HFE、HxC MFM、KryoFlux のファイル一式またはそのフォルダー) ' +
        'を読めます。同じディスクの複数のダンプは 1 つにまとめ、ZIP や gzip のアーカイブはここで' +
        '展開します。mektarn はお使いのブラウザーの中でそれを読み、GUN01.BIN、GUN02.BIN、' +
        'MDAT00〜MDAT16 の 19 ファイルを 1 つの ZIP ファイルにまとめます。編集したファイルは下で' +
        'イメージに書き戻せます。',
      'choose-pack': '編集したファイル (GUN01.BIN、GUN02.BIN、MDAT):',
      'choose': 'ディスクイメージ:',
      'report-title': 'プログラムの出力',
      'report-hint': 'mektarn の出力をコンソールに表示されるとおりに示し、続けて同じファイルに' +
        'ついての d88info の報告を示します。各行は日本語訳を先に、プログラムが出力したとおりの' +
        '英語をその下に示します。',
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
      'ok-damaged': '{name} から 19 ファイルを書き出しましたが、一部のファイルには壊れたセクターの' +
        'バイトが入っていて、正しくないかもしれません。該当箇所は下の印の付いた行にあります。' +
        '同じディスクの別のダンプを今ドロップするか選ぶと、これとまとめて読み、直せることがあります。',
      'damaged': 'mektarn は止まりました。{name} はこのディスクの壊れたダンプで、19 ファイルの' +
        'どれも作っていません。壊れたセクターは下の印の付いた行にあります。',
      'merging': '{name} を同じディスクのダンプとしてまとめて読んでいます…',
      'salvaging': '{name} から完全なファイルを取り出しています…',
      'salvaged': 'mektarn --salvage は 19 ファイルのうち、ダンプに完全な形で残っている {count} ' +
        'ファイルを書き出しました。残りは下の印の付いた行にあります。下のリンクから保存してください。',
      'salvaged-none': 'mektarn --salvage はどのファイルも書き出せませんでした。理由は下の印の' +
        '付いた行にあります。',
      'download': 'mektarn-files.zip をダウンロード (19 ファイル)',
      'download-damaged': '{file} をダウンロード (19 ファイル。一部に壊れたセクターのバイトがあります)',
      'download-salvaged': '{file} をダウンロード (19 ファイルのうち、ダンプに完全に残っている ' +
        '{count} ファイル)',
      'download-d88': '{file} をダウンロード (d88conv が作る D88 イメージ、エミュレーター用)',
      'download-d88-damaged': '{file} をダウンロード (この壊れたダンプを読めたとおりに収めた D88 イメージ)',
      'dumps-hint': '同じディスクのダンプが複数ありますか? すべてまとめてドロップするか選んで' +
        'ください。各セクターを、正常に読めている最初のダンプから取ってまとめます。',
      'next-merge': 'このディスクの別のダンプがありますか? 今ドロップするか選ぶと、これと' +
        'まとめて読み、ファイルが完全にそろうことがあります。',
      'salvage': '完全なファイルだけを取り出す',
      'forget': '次のファイルは単独で読む',
      'files': '{count} 個のファイル',
      'archive-refused': 'mektarn は止まりました。{name} はここでは展開できません。' +
        '理由は下の印の付いた行にあります。',
      'packing': '{names} をイメージに書き戻しています…',
      'packed': 'mektarn-pack が {file} を作りました。下のリンクから保存してください。',
      'pack-failed': 'mektarn-pack は止まり、何も作っていません。理由は下の印の付いた行にあります。',
      'download-packed': '{file} をダウンロード (編集したファイルを書き戻したイメージ)',
    },
  };

  const body = document.body;
  const chooser = document.getElementById('image');
  const packChooser = document.getElementById('pack-files');
  const statusLine = document.getElementById('status');
  const downloads = document.getElementById('downloads');
  const nextSteps = document.getElementById('next-steps');
  const salvageButton = document.getElementById('salvage');
  const forgetButton = document.getElementById('forget');
  const report = document.getElementById('report');
  const switcher = document.getElementById('lang');

  let lang = (navigator.language || '').toLowerCase().startsWith('ja') ? 'ja' : 'en';
  let shown = { key: 'loading', params: {}, failed: false };
  let offered = [];  // {id, key, url, file, params, look} of the links shown
  let compiled = null;
  let runs = 0;
  let given = null;  // the files of the last run, {name, bytes}, for packing and salvage
  let packable = false;
  // The files of a damaged dump: files given next are merged with them.
  let held = null;
  let heldName = '';  // as the status line named them
  let reportLines = [];  // [tag, line] of the report shown
  let scrolledTo = 0;  // the index in reportLines of the line the report is scrolled to

  function say(key, params) {
    if (key === null) return '';
    let text = TEXTS[lang][key];
    for (const [name, value] of Object.entries(params || {})) {
      text = text.split('{' + name + '}').join(String(value));
    }
    return text;
  }

  // tone: true for a failure, 'warned' for files that hold damaged bytes.
  function setStatus(key, params, tone) {
    const failed = tone === true;
    shown = { key, params: params || {}, failed };
    statusLine.textContent = say(key, params);
    statusLine.classList.toggle('failed', failed);
    statusLine.classList.toggle('warned', tone === 'warned');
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
      // A whole result invites; part of one or a damaged one does less.
      a.className = link.look;
      a.textContent = say(link.key, Object.assign({ file: link.file }, link.params));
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
    drawReport();
    scrollReport(scrolledTo);
  }

  function clearResult() {
    for (const link of offered) URL.revokeObjectURL(link.url);
    offered = [];
    showLinks();
    report.textContent = '';
    reportLines = [];
    scrolledTo = 0;
    report.scrollTop = 0;
    nextSteps.hidden = true;
    delete body.dataset.status;
    delete body.dataset.runMs;
    delete body.dataset.salvageStatus;
    delete body.dataset.packStatus;
  }

  // Brings the lines from the line at `from` on into the report's view,
  // and the first of them that is marked to its top when it would be out
  // of sight: the status line sends the reader to it.
  function scrollReport(from) {
    scrolledTo = from;
    const after = Array.from(report.querySelectorAll('[data-line]'))
      .filter((element) => Number(element.dataset.line) >= from);
    if (after.length === 0) {
      report.scrollTop = 0;
      body.dataset.scrolledTo = '';
      return;
    }
    const marked = after.find((element) => element.matches('.error, .warning'));
    const target = marked || after[0];
    let top = from === 0 ? 0 : after[0].offsetTop - 4;
    if (target.offsetTop + target.offsetHeight > top + report.clientHeight) top = target.offsetTop - 4;
    report.scrollTop = Math.max(0, top);
    body.dataset.scrolledTo = target.dataset.line;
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

  // A line the programs print, in Japanese by the shared table of message
  // patterns; null for a line the table does not know.
  function japanese(line) {
    return typeof mektarnJapanese === 'function' ? mektarnJapanese(line) : null;
  }

  // Each line of the report is led by its tag: '$' a command, 'o' standard
  // output, 'e' standard error, 'l' a file the page left out. Returns
  // whether any error or warning came.
  function showReport(bytes) {
    let spoke = false;
    let start = 0;
    for (let i = 0; i < bytes.length; ++i) {
      if (bytes[i] !== 10) continue;
      const tag = String.fromCharCode(bytes[start]);
      const line = decode(bytes.subarray(start + 1, i));
      start = i + 1;
      reportLine(tag, line);
      spoke = spoke || tag === 'e' || tag === 'l';
    }
    return spoke;
  }

  // The report is drawn again when the language changes: the Japanese
  // lines are there in Japanese only.
  function reportLine(tag, line) {
    reportLines.push([tag, line]);
    drawLine(tag, line, reportLines.length - 1);
  }

  function drawReport() {
    report.textContent = '';
    reportLines.forEach(([tag, line], index) => drawLine(tag, line, index));
  }

  // A command as typed; every other line as printed, marked by what it is,
  // and in Japanese its rendering first, the line as printed under it.
  function drawLine(tag, line, index) {
    const span = document.createElement('span');
    span.dataset.line = String(index);
    if (tag === '$') {
      span.className = 'command';
      span.textContent = '$ ' + line;
      report.append(span, '\n');
      return;
    }
    span.className = tag === 'o' ? 'out' : tag === 'l' ? 'left-out'
      : line.includes(': warning: ') ? 'warning' : 'error';
    const rendered = lang === 'ja' ? japanese(line) : null;
    if (rendered !== null) {
      const ja = document.createElement('span');
      ja.className = 'ja';
      ja.lang = 'ja';
      ja.textContent = rendered;
      const en = document.createElement('span');
      en.className = 'en';
      en.lang = 'en';
      en.textContent = line;
      span.append(ja, '\n', en);
    } else {
      span.textContent = line;
      if (lang === 'ja') span.classList.add('untranslated');
    }
    report.append(span, '\n');
  }

  function offer(id, key, bytes, file, type, look, params) {
    const url = URL.createObjectURL(new Blob([bytes], { type }));
    offered.push({ id, key, url, file, look: look || 'whole', params: params || {} });
  }

  // The name a file of what it is gets: "kf.d88" of a damaged dump is
  // "kf-damaged.d88".
  function damagedName(name) {
    const dot = name.lastIndexOf('.');
    return dot > 0 ? name.slice(0, dot) + '-damaged' + name.slice(dot) : name + '-damaged';
  }

  function readResult(module, path) {
    return module.FS.analyzePath(path).exists ? module.FS.readFile(path) : null;
  }

  // What the console says of a name: every control character escaped, as
  // the programs escape the names they print.
  function escaped(name) {
    return name.replace(/[\x00-\x1f\x7f]/g,
      (ch) => '\\x' + ch.charCodeAt(0).toString(16).toUpperCase().padStart(2, '0'));
  }

  // A name that, used as a path, would reach outside the archive's folder.
  function climbsOut(name) {
    return /^[/\\]/.test(name) || /^[A-Za-z]:/.test(name) || name.split(/[/\\]/).includes('..');
  }

  function isZip(b) {
    return b.length >= 4 && b[0] === 0x50 && b[1] === 0x4B &&
      ((b[2] === 3 && b[3] === 4) || (b[2] === 5 && b[3] === 6));
  }
  function isGzip(b) {
    return b.length >= 2 && b[0] === 0x1F && b[1] === 0x8B;
  }

  // The files of a ZIP or gzip file, within the bounds the programs keep;
  // throws the line the programs would print for an archive refused.
  function unpack(name, bytes) {
    const refuse = (why) => {
      throw Object.assign(new Error(why), { refusal: true });
    };
    if (isGzip(bytes)) {
      const chunks = [];
      let total = 0;
      try {
        const stream = new fflate.Gunzip((chunk) => {
          total += chunk.length;
          if (total > kMaxBytes) refuse('the archive unpacks to more than 64 MiB; mektarn reads no more');
          chunks.push(chunk);
        });
        stream.push(bytes, true);
      } catch (error) {
        if (error.refusal) throw error;
        refuse('it is a gzip file; it is damaged and cannot be unpacked');
      }
      const out = new Uint8Array(total);
      let at = 0;
      for (const chunk of chunks) {
        out.set(chunk, at);
        at += chunk.length;
      }
      return [{ name: name.replace(/\.gz$/i, '') || 'data', bytes: out }];
    }
    let entries = 0;
    let declared = 0;
    let found = null;
    let files;
    try {
      files = fflate.unzipSync(bytes, {
        filter(file) {
          if (found !== null) return false;
          if (file.name.endsWith('/')) return false;
          if (++entries > kMaxEntries) {
            found = 'the archive holds more than 1000 entries; mektarn reads no more';
          } else if (climbsOut(file.name)) {
            found = 'the entry ' + escaped(file.name) +
              " is named outside the archive's folder; mektarn reads no such archive";
          } else if ((declared += file.originalSize) > kMaxBytes) {
            found = 'the archive unpacks to more than 64 MiB; mektarn reads no more';
          }
          return found === null;
        },
      });
    } catch (error) {
      if (found === null) refuse('it is a ZIP archive; it is damaged and cannot be unpacked');
    }
    if (found !== null) refuse(found);
    const out = [];
    let total = 0;
    // Unpacked as a console user unpacks it, into a folder named after it:
    // the stream files at its top are the set of that name.
    const folder = name.replace(/\.zip$/i, '') || 'archive';
    for (const [entry, data] of Object.entries(files)) {
      total += data.length;
      if (total > kMaxBytes) refuse('the archive unpacks to more than 64 MiB; mektarn reads no more');
      out.push({ name: kStreamFile.test(entry) ? folder + '/' + entry : entry, bytes: data });
    }
    if (out.length === 0) refuse('the archive is empty');
    return out;
  }

  // The files of a drop, a folder's by their paths in it; at most
  // kMaxEntries of them.
  async function droppedFiles(transfer) {
    const entries = [];
    for (const item of Array.from(transfer.items || [])) {
      const entry = item.webkitGetAsEntry ? item.webkitGetAsEntry() : null;
      if (entry) entries.push(entry);
    }
    if (entries.length === 0) return Array.from(transfer.files).map((file) => ({ name: file.name, file }));
    const found = [];
    const walk = async (entry) => {
      if (found.length > kMaxEntries) return;
      if (entry.isFile) {
        const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
        found.push({ name: entry.fullPath.replace(/^\//, ''), file });
      } else if (entry.isDirectory) {
        const reader = entry.createReader();
        for (;;) {
          const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
          if (batch.length === 0) break;
          for (const child of batch) await walk(child);
        }
      }
    };
    for (const entry of entries) await walk(entry);
    return found;
  }

  async function newModule() {
    return createMektarn({
      // The program was fetched and compiled once, when the page loaded;
      // each run only instantiates it.
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(compiled, imports).then((instance) => receive(instance, compiled));
        return {};
      },
      print() {},
      printErr() {},
    });
  }

  // Puts the files where mektarn_web_run_files and mektarn_web_pack take
  // them.
  function putFiles(module, files) {
    module.FS.mkdir('/upload');
    const names = [];
    files.forEach((file, i) => {
      module.FS.writeFile('/upload/' + i, file.bytes);
      names.push(new TextEncoder().encode(file.name), new Uint8Array([0]));
    });
    module.FS.writeFile('/upload/names', new Uint8Array(names.flatMap((part) => Array.from(part))));
  }

  function ended(failedKey, params) {
    setStatus(failedKey, params, true);
    body.dataset.state = 'done';
  }

  const kStreamFile = /^track\d{1,3}\.[01]\.raw$/i;
  const folderOf = (name) => name.replace(/\/?[^/]*$/, '');

  // The files given now beside the dumps held: a KryoFlux set given in a
  // folder of the same name as a held one's waits in one of its own, as
  // the dump of its own it is.
  function besideHeld(held, files) {
    const heldFolders = new Set(held.filter((file) => kStreamFile.test(file.name.replace(/^.*\//, '')))
      .map((file) => folderOf(file.name)));
    const clash = files.some((file) => kStreamFile.test(file.name.replace(/^.*\//, '')) &&
      heldFolders.has(folderOf(file.name)));
    if (!clash) return held.concat(files);
    let k = 2;
    while (held.some((file) => file.name.startsWith(`dump${k}/`))) ++k;
    return held.concat(files.map((file) => ({ name: `dump${k}/${file.name}`, bytes: file.bytes })));
  }

  function readResults(module) {
    const text = (path) => {
      const bytes = readResult(module, path);
      return bytes ? new TextDecoder().decode(bytes) : null;
    };
    return {
      lines: module.FS.readFile('/result/report'),
      zip: readResult(module, '/result/mektarn-files.zip'),
      d88: readResult(module, '/result/image.d88'),
      d88Name: text('/result/image-name'),
      d88Damaged: text('/result/image-damaged'),
      salvageable: readResult(module, '/result/salvageable') !== null,
    };
  }

  async function run(list) {
    const ticket = ++runs;
    body.dataset.runs = String(ticket);
    const merging = held;
    clearResult();
    given = null;
    held = null;
    packable = false;
    // The files chosen for the last image are not this one's.
    packChooser.value = '';
    packChooser.disabled = true;
    const chosen = list.length === 1 ? list[0].name : say('files', { count: list.length });
    // Merged, they are named together, as mektarn names merged dumps.
    const name = merging ? heldName + ' + ' + chosen : chosen;
    const size = list.reduce((sum, item) => sum + item.file.size, 0) +
      (merging ? merging.reduce((sum, file) => sum + file.bytes.length, 0) : 0);
    if (size > kMaxBytes || list.length > kMaxEntries) {
      ended('too-big', { name, size: size.toLocaleString('en-US') });
      return;
    }
    setStatus(merging ? 'merging' : 'reading', { name });
    body.dataset.state = 'running';
    let files = [];
    try {
      for (const item of list) {
        files.push({ name: item.name, bytes: new Uint8Array(await item.file.arrayBuffer()) });
      }
    } catch (error) {
      if (ticket !== runs) return;
      ended('unreadable', { name, reason: error.message || String(error) });
      return;
    }
    if (ticket !== runs) return;
    // An archive is read as the files it holds.
    const unpacked = [];
    for (const file of files) {
      if (!isZip(file.bytes) && !isGzip(file.bytes)) {
        unpacked.push(file);
        continue;
      }
      try {
        unpacked.push(...unpack(file.name, file.bytes));
      } catch (error) {
        if (!error.refusal) throw error;
        reportLine('e', 'mektarn: ' + escaped(file.name) + ': ' + error.message);
        body.dataset.status = '1';
        ended('archive-refused', { name: file.name });
        return;
      }
    }
    files = merging ? besideHeld(merging, unpacked) : unpacked;
    // Lets the browser show the line above before the run holds it.
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    if (ticket !== runs) return;

    const started = performance.now();
    let status, result;
    try {
      const module = await newModule();
      if (ticket !== runs) return;
      if (files.length === 1 && files[0].name === list[0].name) {
        module.FS.writeFile('/upload', files[0].bytes);
        status = module.ccall('mektarn_web_run', 'number', ['string'], [name]);
      } else {
        putFiles(module, files);
        status = module.ccall('mektarn_web_run_files', 'number', [], []);
      }
      if (status < 0) throw new Error('the page could not lay out its folder');
      result = readResults(module);
    } catch (error) {
      if (ticket !== runs) return;
      ended('crashed', { name, reason: (error && error.message) || String(error) });
      return;
    }
    const ms = Math.round(performance.now() - started);
    if (ticket !== runs) return;

    const spoke = showReport(result.lines);
    const written = (status === 0 || status === kWrittenDamaged) && result.zip;
    if (written && status === 0) {
      offer('download', 'download', result.zip, 'mektarn-files.zip', 'application/zip');
    } else if (written) {
      offer('download', 'download-damaged', result.zip, 'mektarn-files-damaged.zip',
        'application/zip', 'damaged');
    }
    if (result.d88 && result.d88Name) {
      // Damaged as d88conv warns of it, or as mektarn judged the dump.
      if (result.d88Damaged || result.salvageable || status === kWrittenDamaged) {
        offer('download-d88', 'download-d88-damaged', result.d88, damagedName(result.d88Name),
          'application/octet-stream', 'damaged');
      } else {
        // Of a dump refused for what it holds, the image is no result.
        offer('download-d88', 'download-d88', result.d88, result.d88Name,
          'application/octet-stream', status === 0 ? 'whole' : 'part');
      }
    }
    showLinks();
    given = files;
    if (written) {
      setStatus(status === kWrittenDamaged ? 'ok-damaged' : spoke ? 'ok-warnings' : 'ok', { name },
        status === kWrittenDamaged ? 'warned' : false);
      packable = true;
      packChooser.disabled = false;
    } else {
      setStatus(result.salvageable ? 'damaged' : 'failed', { name }, true);
    }
    // Another dump of a damaged one may mend it.
    if (result.salvageable || status === kWrittenDamaged) {
      held = files;
      heldName = name;
      nextSteps.hidden = false;
      salvageButton.hidden = !result.salvageable;
    }
    scrollReport(0);
    body.dataset.status = String(status);
    body.dataset.runMs = String(ms);
    body.dataset.state = 'done';
  }

  // What a damaged dump holds whole, as mektarn --salvage writes it; its
  // lines go under the refusal.
  async function salvage() {
    if (!given) return;
    const ticket = ++runs;
    body.dataset.runs = String(ticket);
    const name = given.length === 1 ? given[0].name : say('files', { count: given.length });
    setStatus('salvaging', { name });
    body.dataset.state = 'running';
    offered = offered.filter((link) => link.id !== 'salvaged');
    let status, lines, zip;
    try {
      const module = await newModule();
      putFiles(module, given);
      status = module.ccall('mektarn_web_salvage', 'number', [], []);
      if (status < 0) throw new Error('the page could not lay out its folder');
      lines = module.FS.readFile('/result/report');
      zip = readResult(module, '/result/mektarn-files.zip');
    } catch (error) {
      if (ticket !== runs) return;
      ended('crashed', { name, reason: (error && error.message) || String(error) });
      return;
    }
    if (ticket !== runs) return;
    const from = reportLines.length;
    showReport(lines);
    const count = zip ? zipEntries(zip) : 0;
    if (count > 0) {
      offer('salvaged', 'download-salvaged', zip, 'mektarn-salvaged-files.zip', 'application/zip',
        'part', { count });
      setStatus('salvaged', { count });
    } else {
      setStatus('salvaged-none', {}, true);
    }
    showLinks();
    // Done once: what is left to try is another dump.
    salvageButton.hidden = true;
    scrollReport(from);
    body.dataset.salvageStatus = String(status);
    body.dataset.state = 'done';
  }

  // How many files a ZIP the page made holds, from its end record.
  function zipEntries(zip) {
    const end = zip.length - 22;
    return end >= 0 ? zip[end + 10] | (zip[end + 11] << 8) : 0;
  }

  // The way back: the edited files beside the files just read, through
  // mektarn-pack.
  async function pack(chosen) {
    if (!given || !packable) return;
    const ticket = ++runs;
    body.dataset.runs = String(ticket);
    const names = chosen.map((file) => file.name).join(', ');
    setStatus('packing', { names });
    body.dataset.state = 'running';
    offered = offered.filter((link) => link.id !== 'packed');
    let status, lines, packed, packedName;
    try {
      const module = await newModule();
      putFiles(module, given);
      module.FS.mkdir('/edited');
      for (const file of chosen) {
        module.FS.writeFile('/edited/' + file.name.replace(/[/\\]/g, '_'),
          new Uint8Array(await file.arrayBuffer()));
      }
      status = module.ccall('mektarn_web_pack', 'number', [], []);
      if (status < 0) throw new Error('the page could not lay out its folder');
      lines = module.FS.readFile('/result/report');
      packed = readResult(module, '/result/packed');
      const nameBytes = readResult(module, '/result/packed-name');
      packedName = nameBytes ? new TextDecoder().decode(nameBytes) : null;
    } catch (error) {
      if (ticket !== runs) return;
      ended('crashed', { name: names, reason: (error && error.message) || String(error) });
      return;
    }
    if (ticket !== runs) return;
    const from = reportLines.length;
    showReport(lines);
    if (status === 0 && packed && packedName) {
      offer('packed', 'download-packed', packed, packedName, 'application/octet-stream');
      setStatus('packed', { file: packedName });
    } else {
      setStatus('pack-failed', {}, true);
    }
    showLinks();
    scrollReport(from);
    body.dataset.packStatus = String(status);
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
  document.addEventListener('drop', async (event) => {
    if (!hasFiles(event)) return;
    event.preventDefault();
    body.classList.remove('dragging');
    if (!compiled) return;
    const files = await droppedFiles(event.dataTransfer);
    if (files.length > 0) run(files);
  });
  chooser.addEventListener('change', () => {
    const files = Array.from(chooser.files).map((file) => ({ name: file.name, file }));
    if (files.length > 0) run(files);
  });
  salvageButton.addEventListener('click', () => salvage());
  forgetButton.addEventListener('click', () => {
    held = null;
    nextSteps.hidden = true;
  });
  packChooser.addEventListener('change', () => {
    if (packChooser.files.length > 0) pack(Array.from(packChooser.files));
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

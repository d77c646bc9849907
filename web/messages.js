// The lines the programs print, in Japanese: one table of message patterns
// that the page uses to show each line's rendering under it and the
// browser test uses to find lines it does not know. A pattern matches a
// whole line or reason; in its rendering "$n" is the group as printed and
// "%n" the group's own rendering, as a reason. A line any part of which
// the table does not know has no rendering.
'use strict';

(function (root) {
  const PROGRAM = '(mektarn|d88info|d88conv|mektarn-pack)';

  // Whole lines; the path after the program's name is taken up to the
  // first ": ".
  const LINES = [
    [`^${PROGRAM}: (.+?): warning: (.+)$`, '$1: $2: 警告: %3'],
    [`^${PROGRAM}: (.+?): (.+)$`, '$1: $2: %3'],
    ['^(.+?): left out: (.+)$', '$1: 読まずに除きました: %2'],
    ['^(.+?): left out$', '$1: 読まずに除きました'],
    ['^(GUN0[12]\\.BIN|MDAT\\d\\d) is created\\.$', '$1 を作りました。'],
    ['^(.+) was created\\.$', '$1 を作りました。'],
    ['^Taken from the folder: (.+)$', 'フォルダーから取り込んだファイル: $1'],
    // d88info's verdict for mektarn.
    ['^for mektarn: disk (\\d+) holds all (\\d+) sectors it reads$',
      'mektarn にとって: ディスク $1 に mektarn が読む $2 個のセクターがすべてあります'],
    ['^for mektarn: (.+)$', 'mektarn にとって: %1'],
  ];

  // What comes after "PROGRAM: PATH: ".
  const REASONS = [
    ['^none of the sectors mektarn reads are in this image; it is not the right disk$',
      'mektarn が読むセクターがこのイメージに 1 つもありません。正しいディスクではありません'],
    ['^the sectors mektarn reads are blank \\(every byte is (0x[0-9A-F]{2})\\); it is not the right disk$',
      'mektarn が読むセクターは空です (すべてのバイトが $1)。正しいディスクではありません'],
    ['^the MDAT data holds only (\\d+) of its 16 records \\((MDAT\\d\\d) has no end marker\\) and every sector of it reads good; it is not the right disk$',
      'MDAT データには 16 レコードのうち $1 個しかありません ($2 に終わりの印がありません)。どのセクターも正常に読めます。正しいディスクではありません'],
    ['^the MDAT data holds only (\\d+) of its 16 records \\((MDAT\\d\\d) has no end marker\\) and (\\d+) of its sectors (?:is|are) damaged; it is a damaged dump(; writing the files it holds whole)?$',
      'MDAT データには 16 レコードのうち $1 個しかありません ($2 に終わりの印がありません)。$3 個のセクターが壊れています。壊れたダンプです%4'],
    ['^the MDAT data holds only (\\d+) of its 16 records \\((MDAT\\d\\d) has no end marker\\) and (\\d+) of its sectors (?:is|are) on a side the image does not have; it is not the right disk$',
      'MDAT データには 16 レコードのうち $1 個しかありません ($2 に終わりの印がありません)。$3 個のセクターはイメージにない面にあります。正しいディスクではありません'],
    ['^the sectors mektarn reads belong to (.+) of an? (MS-DOS|MSX-DOS|PC-98|FM TOWNS|Human68k) file system; it is not the right disk$',
      'mektarn が読むセクターは $2 のファイルシステムの $1 のものです。正しいディスクではありません'],
    ['^none of the sectors mektarn reads could be read \\((.+)\\); read the disk again, or make another dump$',
      'mektarn が読むセクターを 1 つも読めませんでした ($1)。ディスクを読み直すか、別のダンプを作ってください'],
    ['^; writing the files it holds whole$', '。完全なファイルだけを書き出します'],
    ['^not a D88 image: (.+)$', 'D88 イメージではありません: %1'],
    ['^not an image d88conv reads: (.+)$', 'd88conv が読むイメージではありません: %1'],
    ['^cannot open: (.+)$', '開けません: $1'],
    ['^already a D88 image$', 'すでに D88 イメージです'],
    ['^it is text$', 'テキストファイルです'],
    ['^it is an? (ZIP archive|gzip file|7-Zip archive|RAR archive|LZH archive|tar archive|cabinet archive|ISO 9660 image|xz file|bzip2 file|zstd file|lzip file); unpack it first$',
      '$1 です。先に展開してください'],
    ['^it is an? (ZIP archive|gzip file|7-Zip archive|RAR archive|LZH archive|tar archive|cabinet archive|ISO 9660 image|xz file|bzip2 file|zstd file|lzip file); it is damaged and cannot be unpacked$',
      '$1 ですが、壊れていて展開できません'],
    ['^it is a MAME floppy image, whose tracks need zlib, which this build of mektarn lacks$',
      'MAME のフロッピーイメージです。トラックを読むには zlib が要りますが、この mektarn にはありません'],
    ['^the archive is empty$', 'アーカイブは空です'],
    ['^the archive holds no disk image: (.+)$', 'アーカイブにディスクイメージがありません: $1'],
    ['^the archive unpacks to more than 64 MiB; mektarn reads no more$',
      'アーカイブを展開すると 64 MiB を超えます。mektarn はそれ以上読みません'],
    ['^the archive holds more than 1000 entries; mektarn reads no more$',
      'アーカイブに 1000 個を超える項目があります。mektarn はそれ以上読みません'],
    ['^the entry (.+) is encrypted; mektarn reads no encrypted entry$',
      '項目 $1 は暗号化されています。mektarn は暗号化された項目を読みません'],
    ["^the entry (.+) is named outside the archive's folder; mektarn reads no such archive$",
      '項目 $1 の名前はアーカイブのフォルダーの外を指しています。mektarn はこのようなアーカイブを読みません'],
    ['^it is a gzip file; it is damaged and cannot be unpacked \\(its CRC-32 or length does not match what it unpacks to\\)$',
      'gzip file ですが、壊れていて展開できません (CRC-32 か長さが展開した内容と合いません)'],
    ['^the entry (.+) does not match its CRC-32; it is damaged and cannot be unpacked$',
      '項目 $1 は CRC-32 が合わず、壊れていて展開できません'],
    ['^the archive holds no file to read: (.+) is a (?:symbolic|hard) link(.*)$',
      'アーカイブに読めるファイルがありません: $1 はリンクです$2'],
    ['^the archive holds no file to read: (.+) is (?:a character device|a block device|a named pipe|a socket|no regular file)(.*)$',
      'アーカイブに読めるファイルがありません: $1 は通常のファイルではありません$2'],
    ["^an entry's name is longer than 4096 bytes; mektarn reads no such archive$",
      '項目の名前が 4096 バイトを超えています。mektarn はこのようなアーカイブを読みません'],
    ['^the entry (.+) is damaged and cannot be unpacked$', '項目 $1 は壊れていて展開できません'],
    ['^not a stream file of the set$', 'KryoFlux のファイル一式のストリームファイルではありません'],
    ['^not one of GUN01\\.BIN, GUN02\\.BIN and MDAT00 to MDAT16$',
      'GUN01.BIN、GUN02.BIN、MDAT00〜MDAT16 のどれでもありません'],
    ['^it looks like a raw sector image of (\\d+) bytes$', '$1 バイトのベタイメージのようです'],
    ['^it looks like a raw sector image of (\\d+) bytes; --geometry CxHxSxB reads it$',
      '$1 バイトのベタイメージのようです。--geometry CxHxSxB で読めます'],
    ['^it looks like a raw sector image of (\\d+) bytes; d88conv --geometry CxHxSxB reads it$',
      '$1 バイトのベタイメージのようです。d88conv --geometry CxHxSxB で読めます'],
    ["^disk 0's track table lists no track inside the file \\(track (\\d+) at (\\d+), (?:inside its header|past the file's (\\d+) bytes)\\)$",
      'ディスク 0 のトラック表にはファイルの中にあるトラックがありません (トラック $1 の位置 $2)'],
    ['^track (\\d+) of disk 0: sector header (\\d+) says (\\d+) sectors, the first (\\d+)$',
      'ディスク 0 のトラック $1: セクターヘッダー $2 のセクター数は $3 で、最初のヘッダーは $4 です'],
    ['^it is none of the disk image formats mektarn knows$',
      'mektarn が知っているディスクイメージの形式のどれでもありません'],
    ['^it starts like an ImageDisk file, but its comment never ends$',
      'ImageDisk ファイルのように始まりますが、コメントが終わりません'],
    ['^it starts like a Teledisk file, but its header does not match its CRC$',
      'Teledisk ファイルのように始まりますが、ヘッダーが CRC と合いません'],
    ['^not a dump of the same disk as (.+?): they have no sector in common$',
      '$1 と同じディスクのダンプではありません: 共通のセクターがありません'],
    ['^not a dump of the same disk as (.+?): (\\d+) of the (\\d+) sectors mektarn reads that both read good differ$',
      '$1 と同じディスクのダンプではありません: 両方で正常に読める mektarn のセクター $3 個のうち $2 個が違います'],
    ['^dumps disagree on track (\\d+) \\(C (\\d+), H (\\d+)\\) R (\\d+): the first is used$',
      'トラック $1 (C $2, H $3) R $4 はダンプによって内容が違います。最初のダンプのものを使います'],
    ['^track (\\d+) \\(C (\\d+), H (\\d+)\\) R (\\d+): (.+)$', 'トラック $1 (C $2, H $3) R $4: $5'],
    ['^disk 0 does not hold the data; reading disk (\\d+)(.*)$',
      'ディスク 0 にはデータがありません。ディスク $1 を読みます$2'],
  ].map(([en, ja]) => [new RegExp(en), ja]);

  const LINE_PATTERNS = LINES.map(([en, ja]) => [new RegExp(en), ja]);

  function render(template, match, reasonOf) {
    let unknown = false;
    const text = template.replace(/([$%])(\d)/g, (all, kind, n) => {
      const group = match[Number(n)] || '';
      if (kind === '$' || group === '') return group;
      const rendered = reasonOf(group);
      if (rendered === null) unknown = true;
      return rendered;
    });
    return unknown ? null : text;
  }

  function reason(text) {
    for (const [pattern, ja] of REASONS) {
      const match = pattern.exec(text);
      if (match) {
        const rendered = render(ja, match, reason);
        if (rendered !== null) return rendered;
      }
    }
    return null;
  }

  // The line's Japanese rendering, or null when the table does not know it.
  function mektarnJapanese(line) {
    for (const [pattern, ja] of LINE_PATTERNS) {
      const match = pattern.exec(line);
      if (match) {
        const rendered = render(ja, match, reason);
        if (rendered !== null) return rendered;
      }
    }
    return null;
  }

  root.mektarnJapanese = mektarnJapanese;
  if (typeof module === 'object' && module.exports) module.exports = { mektarnJapanese };
})(typeof self !== 'undefined' ? self : globalThis);

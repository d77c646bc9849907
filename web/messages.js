// The lines the programs print, in Japanese: one table of message patterns
// that the page uses to show each line's rendering and the browser test
// uses to find lines it does not know. A pattern matches a whole line or
// part of one; in its rendering "$n" is the group as printed, "%n" the
// group's own rendering as a reason, "&n" as a sector's conditions, "#n"
// as cylinders and sides, "*n" as the parts of a summary and "@n" as a
// span of files. A line any
// part of which the table does not know has no rendering.
'use strict';

(function (root) {
  const PROGRAM = '(mektarn|d88info|d88conv|mektarn-pack)';
  // "track 44 (C 22, H 0) R 9"
  const SECTOR = 'track (\\d+) \\(C (\\d+), H (\\d+)\\) R (\\d+)';
  const SECTOR_JA = (n) => `トラック $${n} (C $${n + 1}, H $${n + 2}) R $${n + 3}`;
  // "MDAT01", "MDAT01 to MDAT16", "GUN01.BIN"
  const FILES = '((?:GUN0[12]\\.BIN|MDAT\\d\\d)(?: to MDAT\\d\\d)?)';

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
    ['^Taken from the edited files: (.+)$', '編集したファイルから取り込んだもの: $1'],
    // d88info's report: the file, the disks, and the verdict for mektarn.
    ['^as a D88 image: (\\d+) disks?, (\\d+) bytes$', 'D88 イメージとしては: ディスク $1 枚、$2 バイト'],
    ['^(.+): (\\d+) disks?, (\\d+) bytes$', '$1: ディスク $2 枚、$3 バイト'],
    ['^  file SHA-1: ([0-9a-f]{40})$', '  ファイルの SHA-1: $1'],
    ['^  file SHA-1 of (.+): ([0-9a-f]{40})$', '  $1 のファイルの SHA-1: $2'],
    ['^  file SHA-1 of (.+): not computed, (.+)$', '  $1 のファイルの SHA-1: 計算していません。%2'],
    ['^  file SHA-1 of (.+): unknown, the file could not be read whole \\((.*)\\)$',
      '  $1 のファイルの SHA-1: 不明。ファイル全体を読めませんでした ($2)'],
    ['^  file SHA-1: not computed, (.+)$', '  ファイルの SHA-1: 計算していません。%1'],
    ['^  file SHA-1: unknown, the file could not be read whole \\((.*)\\)$',
      '  ファイルの SHA-1: 不明。ファイル全体を読めませんでした ($1)'],
    ['^  file SHA-1: none, (.+)$', '  ファイルの SHA-1: なし。%1'],
    ['^disk (\\d+) at offset (\\d+): name "(.*)", media (0x[0-9A-F]{2})( \\([^)]+\\))?, size (\\d+)(, write-protected|, write-protect byte 0x[0-9A-F]{2})?$',
      'ディスク $1 (オフセット $2): 名前 "$3"、メディア $4$5、サイズ $6%7'],
    ['^  size reaches (\\d+) bytes past the end of the file$', '  サイズがファイルの終わりを $1 バイト超えています'],
    ['^  the media byte says (\\S+), but (\\S+) tracks are (.+)$',
      '  メディアのバイトは $1 ですが、$2 のトラックは $3 のものです'],
    ['^  listing stopped at (.+?): the tracks of this image lead through more than (\\d+) sector headers, as no image a tool writes does$',
      '  #1 で一覧を止めました: このイメージのトラックは $2 個を超えるセクターヘッダーをたどらせます。ツールが書くイメージにはないことです'],
    ['^  tracks present: (.+)$', '  あるトラック: #1'],
    ['^  tracks listed but unreadable: (.+)$', '  一覧にあるが読めないトラック: #1'],
    ['^  sector data( listed)?: CRC-32 ([0-9a-f]{8}), SHA-1 ([0-9a-f]{40})$',
      '  セクターのデータ: CRC-32 $2、SHA-1 $3'],
    ['^  sectors as C/H/R/N, in stored order:$', '  セクターの C/H/R/N (格納順):'],
    ['^  a folder of (\\d+) stream files?, (\\d+) bytes in all$',
      '  ストリームファイル $1 個のフォルダー、合わせて $2 バイト'],
    ['^  decoded (.+?): (.+)$', '  デコードしたもの (#1): *2'],
    ['^  (\\d+) cylinders? dumped with sectors, up to cylinder (\\d+): media (\\S+) told from them( \\((\\S+) past (\\d+)\\))?$',
      '  セクターのあるシリンダー $1 個 (シリンダー $2 まで): そこからメディアを $3 と判断しました%4'],
    ['^  and (\\d+) more notes? like these$', '  ほかに同様の注記が $1 個あります'],
    ['^  and (\\d+) more facts?$', '  ほかに $1 個の事項があります'],
    ['^  read (\\d+) track records? to (the end of the file|the end-of-image mark)$',
      '  トラックレコードを $1 個、%2まで読みました'],
    ['^  (.+?) \\((.+?)\\): (\\d+) sectors? taken$', '  $1 ($2): $3 セクターを採用'],
    ['^  the revolutions of the flux dumps decoded together: (.+)$',
      '  フラックスダンプの回転をまとめてデコードしたもの: $1'],
    [`^    ${SECTOR}: (.+)$`, `    ${SECTOR_JA(1)}: &5`],
    ['^    track (\\d+): (\\d+) of (\\d+) sectors before the end of the image$',
      '    トラック $1: イメージの終わりまでに $3 セクターのうち $2 セクター'],
    ['^    track (\\d+): the header after sector (\\d+) is unreadable \\((.+)\\)$',
      '    トラック $1: セクター $2 の後のヘッダーが読めません ($3)'],
    ['^    and (\\d+) more doubtful sectors? or cut tracks? on these tracks$',
      '    これらのトラックには、ほかに疑わしいセクターか途切れたトラックが $1 個あります'],
    ['^  (an? .+ FAT12 file system): (no label|label ".*"), (\\d+) files?, (\\d+) folders?, (\\d+) clusters of (\\d+) bytes, (\\d+) free(; entries past the first (\\d+) passed over)?$',
      '  %1: %2、ファイル $3 個、フォルダー $4 個、$6 バイトのクラスター $5 個 (空き $7)%8'],
    ['^    and (\\d+) more files?$', '    ほかにファイル $1 個'],
    ['^    (.+)/: folder(.*?)(, on .+?)?(; (?!cylinder).+)?$', '    $1/: フォルダー*2%3%4'],
    ['^    (.+?): (\\d+) bytes?(.*?)(, on .+?)?(; (?!cylinder).+)?$', '    $1: $2 バイト*3%4%5'],
    ['^  (.+?): (\\d+) sectors? R (.+?)(, C/H not of this track)?$', '  #1: セクター $2 個 R *3%4'],
    ['^for mektarn: disk (\\d+) holds all (\\d+) sectors it reads$',
      'mektarn にとって: ディスク $1 に mektarn が読む $2 個のセクターがすべてあります'],
    ['^for mektarn: disk (\\d+) lacks (\\d+) of the (\\d+) sectors it reads:$',
      'mektarn にとって: ディスク $1 には mektarn が読む $3 個のセクターのうち $2 個がありません:'],
    ['^for mektarn: (\\d+) of the sectors it reads on disk (\\d+) (?:is|are) doubtful:$',
      'mektarn にとって: ディスク $2 で mektarn が読むセクターのうち $1 個が疑わしいものです:'],
    ['^for mektarn: the MDAT data holds all 16 records$', 'mektarn にとって: MDAT データに 16 レコードがすべてあります'],
    ['^for mektarn: the MDAT area has (\\d+) bytes free$', 'mektarn にとって: MDAT 領域の空きは $1 バイトです'],
    ['^for mektarn: disk 0 holds none of the (\\d+) sectors it reads: (.+); mektarn reads 9 sectors of 512 bytes per track, both sides, (\\d+) cylinders$',
      'mektarn にとって: ディスク 0 には mektarn が読む $1 個のセクターが 1 つもありません。%2。mektarn が読むのは 1 トラック 512 バイト 9 セクター、両面、$3 シリンダーです'],
    ['^for mektarn: disk 0 does not hold the sixteen records of the MDAT data$',
      'mektarn にとって: ディスク 0 には MDAT データの 16 レコードがありません'],
    ['^for mektarn: disk (\\d+) holds the data; mektarn reads that disk instead$',
      'mektarn にとって: データはディスク $1 にあります。mektarn はそのディスクを読みます'],
    ['^for mektarn: disk (\\d+) holds some of them; judged on that disk$',
      'mektarn にとって: ディスク $1 に一部があります。そのディスクで判断しました'],
    ['^for mektarn: (.+)$', 'mektarn にとって: %1'],
    [`^  ${FILES}: ${SECTOR}: (.+)$`, `  @1: ${SECTOR_JA(2)}: &6`],
    [`^  ${FILES}: track (\\d+) \\(C (\\d+), H (\\d+)\\) R (.+)$`, '  @1: トラック $2 (C $3, H $4) R $5'],
    // d88info --compare: each side's state in its file.
    [`^${SECTOR}: (.+) in (.+?), (.+) in (.+?)(; data differ)?$`, `${SECTOR_JA(1)}: $6 では &5、$8 では &7%9`],
    [`^${SECTOR}: A (.+), B (.+?)(; data differ)?$`, `${SECTOR_JA(1)}: A &5、B &6%7`],
    ['^([\\d,]+) sectors? differs?, ([\\d,]+) agrees?$', '違うセクター $1 個、同じセクター $2 個'],
    // The lines of the files mektarn-pack puts back, after its name.
    ['^(.+) \\+ (.+): (\\d+) dumps merged$', '$1 + $2: ダンプ $3 個をまとめたもの'],
    // A container's summary after its file's name.
    ['^(.+?): (.+)$', '$1: *2'],
  ];

  // What comes after "PROGRAM: PATH: ", and the reasons inside lines.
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
    [`^(MDAT\\d\\d(?: to MDAT\\d\\d)?) (?:was|were) not written: (MDAT\\d\\d) runs into ${SECTOR}, which is damaged$`,
      `@1 は書き出していません: $2 が壊れた${SECTOR_JA(3)} にかかります`],
    ['^(MDAT\\d\\d(?: to MDAT\\d\\d)?) (?:was|were) not written: GUN02\\.BIN was not written$',
      '@1 は書き出していません: GUN02.BIN を書き出していません'],
    ['^was not written: none of its sectors are in the image$',
      '書き出していません: そのセクターがイメージに 1 つもありません'],
    [`^${FILES} holds? bytes of ${SECTOR}: (.+)$`, `@1 には${SECTOR_JA(2)} のバイトがあります: &6`],
    [`^${FILES} (?:was|were) cut after it$`, '@1 はその後ろで切り分けました'],
    [`^no file holds bytes of ${SECTOR}: (.+)$`, `どのファイルにも${SECTOR_JA(1)} のバイトはありません: &5`],
    [`^${FILES} ends? with a copy of GUN02\\.BIN, damaged bytes included$`,
      '@1 の末尾には GUN02.BIN の写しがあり、その壊れたバイトも含みます'],
    ['^--salvage writes what the disk holds whole; another dump of the disk, given with --merge, may give the rest; d88info --compare shows where dumps differ$',
      '--salvage でディスクに完全に残っているものを書き出せます。同じディスクの別のダンプを --merge で加えると残りが得られることがあります。d88info --compare でダンプの違う箇所がわかります'],
    ['^(MDAT\\d\\d(?: to MDAT\\d\\d)?) (?:was|were) not written: (MDAT\\d\\d) has no end marker$',
      '@1 は書き出していません: $2 に終わりの印がありません'],
    ['^sectors missing, only (\\d+) of (\\d+) bytes were read from the image$',
      'セクターが欠けています。$2 バイトのうちイメージから読めたのは $1 バイトだけです'],
    [`^${SECTOR}: (.+)$`, `${SECTOR_JA(1)}: &5`],
    [`^${SECTOR} is written and keeps its flags, which the game may check: (.+)$`,
      `${SECTOR_JA(1)} を書き込み、そのフラグを残しました (ゲームが確かめるかもしれません): &5`],
    ['^not a D88 image: (.+)$', 'D88 イメージではありません: %1'],
    ['^not an image d88conv reads: (.+)$', 'd88conv が読むイメージではありません: %1'],
    ['^cannot open: (.+)$', '開けません: $1'],
    ['^cannot write: (.+)$', '書き込めません: $1'],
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
    [`^dumps disagree on ${SECTOR}: (only .+?; )?the first is used$`,
      `${SECTOR_JA(1)} はダンプによって内容が違います。%5最初のダンプのものを使います`],
    ['^only (.+) reads? a deleted-data mark; $', '削除データマークを読むのは $1 だけです。'],
    ['^only (.+) reads? it in FM; $', 'FM で読むのは $1 だけです。'],
    ['^and (\\d+) more sectors the dumps disagree on$', 'ほかにダンプで内容が違うセクターが $1 個あります'],
    [`^R (\\d+) read good from the revolutions of the dumps together$`,
      'R $1 はダンプの回転をまとめて正常に読めました'],
    ['^disk 0 does not hold the data; reading disk (\\d+) instead$',
      'ディスク 0 にはデータがありません。代わりにディスク $1 を読みます'],
    ['^disk 0 does not hold the data; putting the files on disk (\\d+) instead$',
      'ディスク 0 にはデータがありません。代わりにディスク $1 にファイルを書き戻します'],
    ['^disk 0 does not hold the data; reading disk (\\d+)(.*)$',
      'ディスク 0 にはデータがありません。ディスク $1 を読みます$2'],
    ['^nothing to put back: none of GUN01\\.BIN, GUN02\\.BIN and MDAT00 to MDAT16 is in this folder$',
      '書き戻すものがありません: このフォルダーには GUN01.BIN、GUN02.BIN、MDAT00〜MDAT16 のどれもありません'],
    ['^it is (\\d+) bytes, not (\\d+)$', '$1 バイトあります。$2 バイトでなければなりません'],
    ['^its record ends at byte (\\d+) with (0x[0-9A-F]{2}), not with an end byte \\(0xFE or 0xFF\\)$',
      'レコードがバイト $1 で $2 で終わっています。終わりのバイト (0xFE か 0xFF) で終わらなければなりません'],
    ['^(.+), not a regular file; the image\'s bytes are kept$', '$1 で、通常のファイルではありません。イメージのバイトをそのまま残します'],
    ['^the end of the file$', 'ファイルの終わり'],
    ['^the end-of-image mark$', 'イメージの終わりの印'],
    ['^; entries past the first (\\d+) passed over$', '。最初の $1 個より後の項目は読んでいません'],
    ['^, C/H not of this track$', '、C/H がこのトラックのものではありません'],
    ['^no label$', 'ラベルなし'],
    ['^ \\(status (0x[0-9A-F]{2})\\)$', ' (ステータス $1)'],
    ['^, on (.+)$', '、#1'],
    ['^; data differ$', '。データが違います'],
    ['^, write-protected$', '、書き込み禁止'],
    ['^, write-protect byte (0x[0-9A-F]{2})$', '、書き込み禁止のバイト $1'],
    ['^ \\((\\S+) past (\\d+)\\)$', ' (シリンダー $2 を超えれば $1)'],
    ['^label "(.*)"$', 'ラベル "$1"'],
    ['^an? (MS-DOS|MSX-DOS|PC-98|FM TOWNS|Human68k) FAT12 file system$', '$1 の FAT12 ファイルシステム'],
    ['^it has (\\d+) sectors? of (\\d+) bytes per track, (both sides|one side), (\\d+) cylinders?(?:, and (.+))?$',
      '1 トラック $2 バイト $1 セクター、%3、$4 シリンダーです'],
    ['^it has no readable tracks$', '読めるトラックがありません'],
    ['^both sides$', '両面'],
    ['^one side$', '片面'],
  ].map(([en, ja]) => [new RegExp(en), ja]);

  // A sector's conditions, joined by "; ".
  const CONDITIONS = [
    ['^CRC error in the ID( \\(status 0xA0\\))?$', 'ID の CRC エラー%1'],
    ['^CRC error in the data( \\(status 0xB0\\))?$', 'データの CRC エラー%1'],
    ['^sector not found( \\(status 0xC0\\))?$', 'セクターが見つかりません%1'],
    ['^no ID address mark( \\(status 0xE0\\))?$', 'ID アドレスマークがありません%1'],
    ['^no data address mark( \\(status 0xF0\\))?$', 'データアドレスマークがありません%1'],
    ['^read error( \\(status 0x[0-9A-F]{2}\\))?$', '読み取りエラー%1'],
    ['^unreadable \\((.+)\\)$', '読めません ($1)'],
    ['^deleted-data mark$', '削除データマーク'],
    ['^only (\\d+) of (\\d+) bytes before the end of the image$',
      'イメージの終わりまでに $2 バイトのうち $1 バイトしかありません'],
    ['^ID stored more than once on the track, the first used$',
      'ID がトラックに複数回あり、最初のものを使いました'],
    ['^not in the image$', 'イメージにありません'],
    ['^good$', '正常'],
    ['^missing$', 'ありません'],
    // "not in a.d88", as d88info --compare says a sector missing.
    ['^not$', 'ありません'],
  ].map(([en, ja]) => [new RegExp(en), ja]);

  // The parts of a summary or a listing's item, each after ", ".
  const PARTS = [
    ['^(\\d+) bytes?$', '$1 バイト'],
    ['^(\\d+) files?$', 'ファイル $1 個'],
    ['^(\\d+) cylinders?$', 'シリンダー $1 個'],
    ['^(\\d+) sides?$', '$1 面'],
    ['^two sides$', '両面'],
    ['^one side$', '片面'],
    ['^(\\d+) tracks?$', 'トラック $1 本'],
    ['^(\\d+) revolutions?$', '$1 回転'],
    ['^(\\d+) kbit/s$', '$1 kbit/s'],
    ['^(MFM|FM|MFM and FM)$', '$1'],
    ['^cells of ([\\d.]+) us$', 'セル $1 µs'],
    ['^(\\d+) bytes$', '$1 バイト'],
    ['^(512|256|128|1024|2048|4096|8192) bytes$', '$1 バイト'],
    ['^mixed sizes$', '大きさはまちまち'],
    ['^raw sector image$', 'ベタイメージ'],
    ['^raw sector image of (\\d+x\\dx\\d+x\\d+)$', '$1 のベタイメージ'],
    ['^(ImageDisk [\\d.]+)$', '$1'],
    ['^(Teledisk [\\d.]+)$', '$1'],
    ['^advanced compression$', '高度な圧縮'],
    ['^normal compression$', '通常の圧縮'],
    ['^made (\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)$', '$1 作成'],
    ['^comment "(.*)"$', 'コメント "$1"'],
    ['^(HFE v\\d)$', '$1'],
    ['^(HxC MFM)$', '$1'],
    ['^KryoFlux stream set$', 'KryoFlux のストリームファイル一式'],
    ['^SuperCard Pro flux$', 'SuperCard Pro のフラックス'],
    ['^(\\d+) dumps merged$', 'ダンプ $1 個をまとめたもの'],
    ['^ZIP archive: (.+)$', 'ZIP アーカイブ: *1'],
    ['^gzip file: (.+)$', 'gzip ファイル: *1'],
    ['^(7-Zip|RAR|LZH|tar|cabinet) archive: (.+)$', '$1 アーカイブ: *2'],
    ['^(NFD r\\d|FDI|DMK|DCP|DCU|DCP/DCU|MAME floppy image)$', '$1'],
    // A listed file's date, attributes and tracks.
    ['^(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d)$', '$1'],
    ['^read-only$', '読み取り専用'],
    ['^hidden$', '隠しファイル'],
    ['^system$', 'システム'],
    ['^on (.+)$', '#1'],
    // A group's sector numbers: "1-9", "1-3", "1 14 11 8 (stored order)".
    ['^([\\d -]+(?: \\.\\.\\.)?) \\(stored order\\)$', '$1 (格納順)'],
    ['^([\\d-]+)$', '$1'],
  ].map(([en, ja]) => [new RegExp(en), ja]);

  // "cylinders 0-39, both sides; cylinder 40, side 0",
  // "cylinder 0 side 1 to cylinder 4 side 0"
  function cylinders(text) {
    if (text === 'none') return 'なし';
    const rendered = text
      .replace(/cylinders (\d+)-(\d+)/g, 'シリンダー $1-$2')
      .replace(/cylinders (\d+) to (\d+)/g, 'シリンダー $1-$2')
      .replace(/cylinder (\d+)/g, 'シリンダー $1')
      .replace(/, both sides/g, ' 両面')
      .replace(/,? side ([01])/g, ' 面 $1')
      .replace(/ to /g, ' から ')
      .replace(/; \.\.\.$/, '; …');
    return /[A-Za-z]/.test(rendered) ? null : rendered;
  }

  function each(table, text) {
    for (const [pattern, ja] of table) {
      const match = pattern.exec(text);
      if (match) {
        const rendered = render(ja, match);
        if (rendered !== null) return rendered;
      }
    }
    return null;
  }

  function conditions(text) {
    const parts = text.split('; ').map((part) => each(CONDITIONS, part));
    return parts.includes(null) ? null : parts.join('、');
  }

  // Split at ", " outside quotes and brackets; a leading ", " (a listed
  // item's tail) gives an empty first part, which is left out.
  function parts(text) {
    const found = [];
    let depth = 0;
    let quoted = false;
    let start = 0;
    for (let i = 0; i < text.length; ++i) {
      const ch = text[i];
      if (ch === '"') quoted = !quoted;
      if (!quoted && ch === '(') ++depth;
      if (!quoted && ch === ')') --depth;
      if (!quoted && depth === 0 && text.startsWith(', ', i)) {
        found.push(text.slice(start, i));
        start = i + 2;
        ++i;
      }
    }
    found.push(text.slice(start));
    const leading = found[0] === '';
    const rendered = found.filter((part, i) => !(leading && i === 0)).map((part) => each(PARTS, part));
    if (rendered.includes(null)) return null;
    return (leading ? '、' : '') + rendered.join('、');
  }

  // "MDAT01 to MDAT16"
  const files = (text) => text.replace(' to ', '〜');

  const KINDS = {
    '%': (text) => each(REASONS, text), '&': conditions, '#': cylinders, '*': parts, '@': files,
  };

  function render(template, match) {
    let unknown = false;
    const text = template.replace(/([$%&#*@])(\d)/g, (all, kind, n) => {
      const group = match[Number(n)] || '';
      if (kind === '$' || group === '') return group;
      const rendered = KINDS[kind](group);
      if (rendered === null) unknown = true;
      return rendered;
    });
    return unknown ? null : text;
  }

  const LINE_PATTERNS = LINES.map(([en, ja]) => [new RegExp(en), ja]);

  // The line's Japanese rendering, or null when the table does not know it.
  function mektarnJapanese(line) {
    return each(LINE_PATTERNS, line);
  }

  root.mektarnJapanese = mektarnJapanese;
  if (typeof module === 'object' && module.exports) module.exports = { mektarnJapanese };
})(typeof self !== 'undefined' ? self : globalThis);

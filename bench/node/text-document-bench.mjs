// vscode-languageserver-textdocument, the document most Node language
// servers keep, timed on the inputs that bench/TextDocumentBench.cpp gives
// trelk::lsp::TextDocument: the code lines of makeCodeLines with an "é"
// before the line feed of every 16th line, one-character edits at random
// places (an insertion, then its removal), many changes in one update, and
// UTF-16 positions to offsets. Run `npm ci`, then `node text-document-bench.mjs`;
// it prints one line per figure, in nanoseconds.
import { TextDocument } from 'vscode-languageserver-textdocument';

const kLines = [
  'int value = compute(left, right);\n',
  '  if (value > limit) return value;\n',
  '}\n',
  '\n',
  'static const char *name = "an example";\n',
];

// Code lines of at least `bytes` UTF-8 bytes, an "é" in every 16th line.
function makeText(bytes) {
  const parts = [];
  let size = 0;
  for (let i = 0; size < bytes; ++i) {
    let line = kLines[i % kLines.length];
    if ((i + 1) % 16 === 0)
      line = line.slice(0, -1) + '\u00e9\n';
    parts.push(line);
    size += Buffer.byteLength(line);
  }
  return parts.join('');
}

// A small deterministic generator (xorshift), seeded per input.
function random(seed) {
  let state = BigInt(seed) | 1n;
  return (bound) => {
    state ^= (state << 13n) & 0xffffffffffffffffn;
    state ^= state >> 7n;
    state ^= (state << 17n) & 0xffffffffffffffffn;
    return Number(state % BigInt(bound));
  };
}

// Runs `round` until at least `seconds` have passed (after a warm-up of a
// tenth of that), and gives the nanoseconds per item, `items` per round.
function time(round, items, seconds = 1) {
  const run = (budget) => {
    let rounds = 0;
    const start = process.hrtime.bigint();
    let elapsed = 0n;
    while (elapsed < budget) {
      round();
      ++rounds;
      elapsed = process.hrtime.bigint() - start;
    }
    return Number(elapsed) / rounds / items;
  };
  run(BigInt(Math.round(seconds * 1e8)));
  return run(BigInt(Math.round(seconds * 1e9)));
}

// An ASCII position at a random place of `document`.
function asciiPositions(document, count, next) {
  const text = document.getText();
  const positions = [];
  while (positions.length < count) {
    const offset = next(text.length);
    if (text.charCodeAt(offset) < 0x80)
      positions.push(document.positionAt(offset));
  }
  return positions;
}

function line(name, value) {
  console.log(`${name.padEnd(44)} ${value.toFixed(1)} ns`);
}

for (const bytes of [10 << 10, 1 << 20, 16 << 20]) {
  const text = makeText(bytes);
  const next = random(bytes);
  let document = TextDocument.create('file:///w/bench.src', 'plaintext', 1, text);
  document.getText();

  // A one-character edit at a random place: "x" inserted, then removed.
  const places = asciiPositions(document, 1024, next);
  let place = 0;
  line(`update, one character, ${bytes} bytes`, time(() => {
    const at = places[place++ % places.length];
    const after = { line: at.line, character: at.character + 1 };
    TextDocument.update(document, [{ range: { start: at, end: at }, text: 'x' }], 2);
    TextDocument.update(document, [{ range: { start: at, end: after }, text: '' }], 3);
  }, 2));

  // `count` insertions in one update, then their removals in another.
  if (bytes === 1 << 20) {
    for (const count of [1, 10, 100]) {
      const batch = asciiPositions(document, count, next);
      const insertions = batch.map((at) => ({ range: { start: at, end: at }, text: 'x' }));
      const removals = batch.slice().reverse().map((at) => ({
        range: { start: at, end: { line: at.line, character: at.character + 1 } }, text: '' }));
      line(`update, ${count} changes, ${bytes} bytes, per change`, time(() => {
        TextDocument.update(document, insertions, 2);
        TextDocument.update(document, removals, 3);
      }, 2 * count));
    }
  }
  if (document.getText() !== text)
    throw new Error('the edits did not put the text back');

  // UTF-16 positions to offsets, at random places.
  const queries = [];
  for (let i = 0; i < 4096; ++i)
    queries.push(document.positionAt(next(text.length)));
  let sink = 0;
  line(`offsetAt, ${bytes} bytes`, time(() => {
    for (const position of queries)
      sink += document.offsetAt(position);
  }, queries.length));
  if (sink === 0.5)
    console.log(sink);
}

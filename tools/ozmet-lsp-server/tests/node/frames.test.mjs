// The server under frames written by hand: framing, ids, errors and the
// lifecycle, as the protocol states them.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { frame, initializeRequest, makeProject, startRaw } from './client.mjs';

const request = (id, method, params = {}) => ({ jsonrpc: '2.0', id, method, params });
const notification = (method, params = {}) => ({ jsonrpc: '2.0', method, params });

async function initialized(server) {
  await server.send(initializeRequest(0));
  assert.equal((await server.next()).id, 0);
  await server.send(notification('initialized'));
}

async function shutDown(server) {
  await server.send(request('bye', 'shutdown'));
  assert.deepEqual(await server.next(), { jsonrpc: '2.0', id: 'bye', result: null });
  await server.send(notification('exit'));
  assert.equal((await server.exited).code, 0);
}

test('before initialize: requests get -32002, notifications are dropped; exit without shutdown gives 1', async () => {
  const server = startRaw();
  await server.send(request(1, 'textDocument/hover'));
  assert.deepEqual((await server.next()).error.code, -32002);
  const project = makeProject();
  await server.send(
    notification('textDocument/didOpen', {
      textDocument: { uri: project.mainUri, languageId: 'ozmet', version: 1, text: 'include "x"\n' },
    }),
  );
  await server.send(initializeRequest(2));
  // No diagnostics came for the dropped didOpen: the next message is the answer.
  const answer = await server.next();
  assert.equal(answer.id, 2);
  assert.equal(answer.result.capabilities.positionEncoding, 'utf-16');
  await server.send(request(3, 'initialize'));
  assert.equal((await server.next()).error.code, -32600);
  await server.send(notification('exit'));
  assert.equal((await server.exited).code, 1);
});

test('after shutdown requests get -32600, and exit gives 0', async () => {
  const server = startRaw();
  await initialized(server);
  await server.send(request(1, 'shutdown'));
  assert.deepEqual(await server.next(), { jsonrpc: '2.0', id: 1, result: null });
  await server.send(request(2, 'textDocument/documentLink', { textDocument: { uri: 'file:///a' } }));
  assert.equal((await server.next()).error.code, -32600);
  await server.send(notification('exit'));
  assert.equal((await server.exited).code, 0);
});

test('the end of input without exit ends the server with status 1 and a log line', async () => {
  const server = startRaw();
  await initialized(server);
  server.end();
  assert.equal((await server.exited).code, 1);
  assert.match(server.stderr(), /^error: the input ended without an exit notification$/m);
});

test('a Content-Type header, lower-case header names and id 0', async () => {
  const server = startRaw();
  const body = JSON.stringify(initializeRequest(0));
  await server.write(
    `content-length: ${Buffer.byteLength(body)}\r\n` +
      'Content-Type: application/vim-jsonrpc; charset=utf-8\r\n\r\n' +
      body,
  );
  const answer = await server.next();
  assert.equal(answer.id, 0);
  assert.ok(answer.result.capabilities);
  await shutDown(server);
});

test('two messages in one write come apart, each answered in order with its id', async () => {
  const server = startRaw();
  await server.write(
    Buffer.concat([frame(initializeRequest(0)), frame(request('second', 'no/such/method'))]),
  );
  assert.equal((await server.next()).id, 0);
  assert.deepEqual(await server.next(), {
    jsonrpc: '2.0',
    id: 'second',
    error: { code: -32601, message: 'unknown method no/such/method' },
  });
  await shutDown(server);
});

test('a message of 300 KB written in 4 KiB pieces arrives whole', async () => {
  const project = makeProject();
  const server = startRaw(['--db', project.database]);
  await initialized(server);
  // 300 KB of text that ends with one include that is not found.
  const text = '// filler line of the document\n'.repeat(10000) + 'include "missing.inc"\n';
  const bytes = frame(
    notification('textDocument/didOpen', {
      textDocument: { uri: project.mainUri, languageId: 'ozmet', version: 1, text },
    }),
  );
  assert.ok(bytes.length > 300000);
  for (let at = 0; at < bytes.length; at += 4096) {
    await server.write(bytes.subarray(at, at + 4096));
    await new Promise((resolve) => setImmediate(resolve));
  }
  const published = await server.next();
  assert.equal(published.method, 'textDocument/publishDiagnostics');
  assert.deepEqual(
    published.params.diagnostics.map((d) => [d.range.start.line, d.range.start.character, d.message]),
    [[10000, 8, "cannot find include 'missing.inc'"]],
  );
  await shutDown(server);
});

test('a body that is not JSON gets -32700 with id null, and the server goes on', async () => {
  const server = startRaw();
  await server.write(frame('{"jsonrpc": "2.0", "id": 1, '));
  assert.deepEqual(await server.next(), {
    jsonrpc: '2.0',
    id: null,
    error: { code: -32700, message: 'the message is not JSON' },
  });
  await initialized(server);
  await shutDown(server);
});

test('unknown requests, unknown notifications, malformed params and odd ids', async () => {
  const server = startRaw();
  await initialized(server);
  await server.send(notification('$/unknownNotification'));
  await server.send(request(7, '$/unknownRequest'));
  assert.equal((await server.next()).error.code, -32601);
  await server.send(request(8, 'textDocument/hover', { textDocument: { uri: 'file:///a' }, position: { line: -1 } }));
  assert.deepEqual(await server.next(), {
    jsonrpc: '2.0',
    id: 8,
    error: { code: -32602, message: 'the params need a textDocument\'s uri and a position' },
  });
  await server.send(request('9', 'textDocument/definition', []));
  assert.deepEqual((await server.next()).id, '9');
  await server.send({ jsonrpc: '2.0', id: { no: 1 }, method: 'shutdown' });
  assert.deepEqual((await server.next()).id, null);
  await shutDown(server);
});

test('$/cancelRequest: a waiting request gets -32800, an answered one stays answered', async () => {
  const project = makeProject();
  const server = startRaw();
  await initialized(server);
  const at = { textDocument: { uri: project.mainUri }, position: { line: 0, character: 9 } };
  await server.write(
    Buffer.concat([
      frame(request(20, 'textDocument/hover', at)),
      frame(notification('$/cancelRequest', { id: 20 })),
    ]),
  );
  assert.deepEqual(await server.next(), {
    jsonrpc: '2.0',
    id: 20,
    error: { code: -32800, message: 'the request was cancelled' },
  });
  await server.send(request(21, 'textDocument/hover', at));
  assert.deepEqual(await server.next(), { jsonrpc: '2.0', id: 21, result: null });
  await server.send(notification('$/cancelRequest', { id: 21 }));
  await server.send(request(22, 'textDocument/hover', at));
  assert.deepEqual(await server.next(), { jsonrpc: '2.0', id: 22, result: null });
  await shutDown(server);
});

test('a frame without Content-Length is dropped with a log line, and reading goes on', async () => {
  const server = startRaw();
  await server.write('Content-Type: text/plain\r\n\r\n');
  await initialized(server);
  await shutDown(server);
  assert.match(server.stderr(), /^error: dropped a frame without a Content-Length header$/m);
});

test('after each frame it cannot use, the server answers the next one, one log line each', async () => {
  const body = JSON.stringify(request(99, 'no/such/method'));
  const unusable = [
    [`Content-Length: -1\r\n\r\n${body}`, 'dropped a frame: its Content-Length is not a number'],
    [`Content-Length: ten\r\n\r\n${body}`, 'dropped a frame: its Content-Length is not a number'],
    [`Content-Length: 3\r\nContent-Length: ${body.length}\r\n\r\n${body}`,
      'dropped a frame: it has two different Content-Length headers'],
    [`Content-Length: ${body.length}\nContent-Type: x\n\n${body}`,
      'dropped a frame: a header line ends in a bare line feed'],
    [`X-Long: ${'x'.repeat(200000)}\r\n\r\n${body}`, 'dropped a header block longer than 8192 bytes'],
  ];
  const server = startRaw();
  for (const [bytes] of unusable) await server.write(bytes);
  await initialized(server);
  await shutDown(server);
  const logged = server.stderr().split('\n').filter((line) => line.startsWith('error: dropped'));
  assert.deepEqual(logged, unusable.map(([, problem]) => `error: ${problem}`));
});

test('a document whose text is not UTF-8 opens, each ill-formed sequence one character', async () => {
  const project = makeProject();
  const server = startRaw();
  await initialized(server);
  const body = JSON.stringify(
    notification('textDocument/didOpen', {
      textDocument: { uri: project.mainUri, languageId: 'ozmet', version: 1, text: 'include "BAD.inc"\n' },
    }),
  );
  const [before, after] = body.split('BAD');
  const bytes = Buffer.concat([Buffer.from(before), Buffer.from([0xff]), Buffer.from(after)]);
  await server.write(Buffer.concat([Buffer.from(`Content-Length: ${bytes.length}\r\n\r\n`), bytes]));
  const published = await server.next();
  assert.deepEqual(published.params.diagnostics.map((d) => [d.range, d.message]), [
    [{ start: { line: 0, character: 8 }, end: { line: 0, character: 15 } }, "cannot find include '\uFFFD.inc'"],
  ]);
  await shutDown(server);
});

test('a lone surrogate in a message reads as U+FFFD, one UTF-16 unit, and the message is kept', async () => {
  const project = makeProject();
  const server = startRaw();
  await initialized(server);
  // JSON.stringify writes a lone surrogate as the escape "\ud800".
  await server.send(
    notification('textDocument/didOpen', {
      textDocument: { uri: project.mainUri, languageId: 'ozmet', version: 1, text: 'include "\ud800.inc"\n' },
    }),
  );
  const opened = await server.next();
  assert.deepEqual(opened.params.diagnostics.map((d) => [d.range, d.message]), [
    [{ start: { line: 0, character: 8 }, end: { line: 0, character: 15 } }, "cannot find include '\uFFFD.inc'"],
  ]);
  await server.send(
    notification('textDocument/didChange', {
      textDocument: { uri: project.mainUri, version: 2 },
      contentChanges: [{ range: { start: { line: 0, character: 10 }, end: { line: 0, character: 10 } }, text: '\udc00x' }],
    }),
  );
  const changed = await server.next();
  assert.deepEqual(changed.params.diagnostics.map((d) => [d.range, d.message]), [
    [{ start: { line: 0, character: 8 }, end: { line: 0, character: 17 } }, "cannot find include '\uFFFD\uFFFDx.inc'"],
  ]);
  await shutDown(server);
});

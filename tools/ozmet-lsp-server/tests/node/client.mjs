// What the suites share: a fixture project in a fresh folder, the server
// started under VS Code's protocol library, and the server started under raw
// frames written by hand.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import * as fs from 'node:fs';
import * as os from 'node:os';
import * as path from 'node:path';
import protocol from 'vscode-languageserver-protocol/node.js';
import { URI } from 'vscode-uri';

const {
  createProtocolConnection,
  StreamMessageReader,
  StreamMessageWriter,
  InitializeRequest,
  InitializedNotification,
  PublishDiagnosticsNotification,
  RegistrationRequest,
  ShowMessageNotification,
  ShutdownRequest,
  ExitNotification,
  WorkDoneProgress,
  WorkDoneProgressCreateRequest,
} = protocol;

export const serverPath = process.env.OZMET_LSP_SERVER;
assert.ok(serverPath, 'OZMET_LSP_SERVER must name the ozmet-lsp-server program');

// A project in a new folder:
//   src/main.src   includes "é😀.inc" (beside it) and "lib.inc" (from include/)
//   db.yaml        lists src/main.src with include/ as its include directory
export function makeProject() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'ozmet-lsp-node-'));
  fs.mkdirSync(path.join(root, 'src'));
  fs.mkdirSync(path.join(root, 'include'));
  const main = path.join(root, 'src', 'main.src');
  const mainText =
    'include "é😀.inc"\n' +
    '// Greets whoever is named.\n' +
    'greet ñame\n' +
    'include "lib.inc"\n';
  fs.writeFileSync(main, mainText);
  fs.writeFileSync(path.join(root, 'src', 'é😀.inc'), 'emoji\n');
  fs.writeFileSync(path.join(root, 'include', 'lib.inc'), 'lib\n');
  const database = path.join(root, 'db.yaml');
  writeDatabase(database, main, [path.join(root, 'include')]);
  return {
    root,
    main,
    mainText,
    mainUri: URI.file(main).toString(),
    emoji: path.join(root, 'src', 'é😀.inc'),
    lib: path.join(root, 'include', 'lib.inc'),
    database,
  };
}

export function writeDatabase(database, file, includeDirectories) {
  fs.writeFileSync(database, `filepath: ${file}\nincludes: ${includeDirectories.join(';')}\n`);
}

// Waits for values that arrive one by one (notifications, requests).
class Queue {
  constructor() {
    this.items = [];
    this.waiters = [];
  }
  push(item) {
    const waiter = this.waiters.shift();
    if (waiter) waiter(item);
    else this.items.push(item);
  }
  next() {
    if (this.items.length) return Promise.resolve(this.items.shift());
    return new Promise((resolve) => this.waiters.push(resolve));
  }
}

function exitOf(child) {
  return new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
}

// Starts the server and initializes it with the capabilities given:
//   encodings: general.positionEncodings, or undefined to offer none
//   watch: whether watched-file registration is allowed
//   initializationOptions, rootUri, args: passed on as they are
//   saves: whether the client says when it saved a document
//   relatedInformation: whether diagnostics may carry related information
//   progress: whether the server may show progress (window.workDoneProgress);
//     each progress it makes is then in `progress`, a queue of
//     { token, values } whose values queue receives begin, report and end
export async function startClient({
  encodings,
  watch = false,
  initializationOptions,
  rootUri = null,
  args = [],
  saves = false,
  relatedInformation = false,
  progress = false,
} = {}) {
  const child = spawn(serverPath, args, { stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const exited = exitOf(child);
  const connection = createProtocolConnection(
    new StreamMessageReader(child.stdout),
    new StreamMessageWriter(child.stdin),
  );
  const diagnostics = new Queue();
  const registrations = new Queue();
  const messages = new Queue();
  // Besides the queue of all, a queue per URI asked for, from when it was asked for.
  const diagnosticsByUri = new Map();
  const diagnosticsOf = (uri) => {
    if (!diagnosticsByUri.has(uri)) diagnosticsByUri.set(uri, new Queue());
    return diagnosticsByUri.get(uri);
  };
  connection.onNotification(PublishDiagnosticsNotification.type, (params) => {
    diagnostics.push(params);
    diagnosticsByUri.get(params.uri)?.push(params);
  });
  connection.onNotification(ShowMessageNotification.type, (params) => messages.push(params));
  connection.onRequest(RegistrationRequest.type, (params) => {
    registrations.push(params);
    return null;
  });
  const progresses = new Queue();
  connection.onRequest(WorkDoneProgressCreateRequest.type, ({ token }) => {
    const values = new Queue();
    connection.onProgress(WorkDoneProgress.type, token, (value) => values.push(value));
    progresses.push({ token, values });
    return null;
  });
  connection.listen();
  const capabilities = {
    textDocument: {
      hover: { contentFormat: ['markdown', 'plaintext'] },
      definition: { linkSupport: true },
      documentLink: {},
      documentSymbol: { hierarchicalDocumentSymbolSupport: true },
      synchronization: { didSave: saves },
      publishDiagnostics: { relatedInformation },
    },
    workspace: { didChangeWatchedFiles: { dynamicRegistration: watch } },
    window: { workDoneProgress: progress },
  };
  if (encodings) capabilities.general = { positionEncodings: encodings };
  const initialized = await connection.sendRequest(InitializeRequest.type, {
    processId: process.pid,
    rootUri,
    capabilities,
    initializationOptions,
  });
  await connection.sendNotification(InitializedNotification.type, {});
  return {
    child,
    connection,
    initialized,
    diagnostics,
    diagnosticsOf,
    registrations,
    messages,
    progress: progresses,
    stderr: () => stderr,
    // Shutdown, then exit; resolves to the exit status.
    async stop() {
      assert.equal(await connection.sendRequest(ShutdownRequest.type), null);
      await connection.sendNotification(ExitNotification.type);
      const { code } = await exited;
      connection.dispose();
      return code;
    },
  };
}

// The server under frames written byte by byte: write() sends bytes as
// they are, send() one whole frame, next() gives the next message it sends.
export function startRaw(args = []) {
  const child = spawn(serverPath, args, { stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const messages = new Queue();
  let pending = Buffer.alloc(0);
  child.stdout.on('data', (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    for (;;) {
      const headerEnd = pending.indexOf('\r\n\r\n');
      if (headerEnd < 0) return;
      const header = pending.subarray(0, headerEnd).toString('ascii');
      const match = /^Content-Length: (\d+)$/.exec(header);
      assert.ok(match, `the server wrote the header ${JSON.stringify(header)}`);
      const length = Number(match[1]);
      if (pending.length < headerEnd + 4 + length) return;
      const body = pending.subarray(headerEnd + 4, headerEnd + 4 + length);
      pending = pending.subarray(headerEnd + 4 + length);
      messages.push(JSON.parse(body.toString('utf8')));
    }
  });
  const exited = exitOf(child);
  return {
    child,
    write: (bytes) => new Promise((resolve) => child.stdin.write(bytes, resolve)),
    send: (message) =>
      new Promise((resolve) => child.stdin.write(frame(message), resolve)),
    next: () => messages.next(),
    end: () => child.stdin.end(),
    exited,
    stderr: () => stderr,
    // Everything the server wrote once it exited, left unread.
    leftOver: () => messages.items,
  };
}

// One frame of `message` (an object, or the exact text of a body).
export function frame(message, header = 'Content-Length') {
  const body = Buffer.from(typeof message === 'string' ? message : JSON.stringify(message), 'utf8');
  return Buffer.concat([Buffer.from(`${header}: ${body.length}\r\n\r\n`, 'ascii'), body]);
}

export const initializeRequest = (id = 0, capabilities = {}) => ({
  jsonrpc: '2.0',
  id,
  method: 'initialize',
  params: { processId: null, rootUri: null, capabilities },
});

// The server's answers about documents, through VS Code's protocol library.
import assert from 'node:assert/strict';
import * as fs from 'node:fs';
import { test } from 'node:test';
import protocol from 'vscode-languageserver-protocol/node.js';
import { URI } from 'vscode-uri';
import { makeProject, startClient, writeDatabase } from './client.mjs';

const {
  DidOpenTextDocumentNotification,
  DidChangeTextDocumentNotification,
  DidCloseTextDocumentNotification,
  DidChangeWatchedFilesNotification,
  DocumentLinkRequest,
  HoverRequest,
  DefinitionRequest,
} = protocol;

const range = (startLine, startCharacter, endLine, endCharacter) => ({
  start: { line: startLine, character: startCharacter },
  end: { line: endLine, character: endCharacter },
});

async function open(client, uri, text, version = 1) {
  await client.connection.sendNotification(DidOpenTextDocumentNotification.type, {
    textDocument: { uri, languageId: 'ozmet', version, text },
  });
  return client.diagnostics.next();
}

// Line 0 is `include "é😀.inc"`: the quoted name starts at character 8 in
// every encoding and ends after 12 bytes, 9 UTF-16 units or 8 code points.
const encodings = [
  { offered: ['utf-8', 'utf-16'], chosen: 'utf-8', nameEnd: 20, beforeDot: 15 },
  { offered: ['utf-32', 'utf-16'], chosen: 'utf-32', nameEnd: 16, beforeDot: 11 },
  { offered: ['utf-16'], chosen: 'utf-16', nameEnd: 17, beforeDot: 12 },
  { offered: undefined, chosen: 'utf-16', nameEnd: 17, beforeDot: 12 },
];

for (const row of encodings) {
  test(`positions in ${row.chosen} when the client offers ${row.offered ?? 'nothing'}`, async () => {
    const project = makeProject();
    const client = await startClient({ encodings: row.offered, args: ['--db', project.database] });
    assert.equal(client.initialized.capabilities.positionEncoding, row.chosen);
    assert.deepEqual(client.initialized.capabilities.textDocumentSync, {
      openClose: true,
      change: 2,
      save: { includeText: false },
    });

    const opened = await open(client, project.mainUri, project.mainText);
    assert.deepEqual(opened, { uri: project.mainUri, version: 1, diagnostics: [] });

    const textDocument = { uri: project.mainUri };
    const links = await client.connection.sendRequest(DocumentLinkRequest.type, { textDocument });
    assert.deepEqual(links, [
      { range: range(0, 8, 0, row.nameEnd), target: URI.file(project.emoji).toString() },
      { range: range(3, 8, 3, 17), target: URI.file(project.lib).toString() },
    ]);

    // Just before the closing quote is still inside the name; just past it is not.
    const inside = { textDocument, position: { line: 0, character: row.nameEnd - 1 } };
    const hover = await client.connection.sendRequest(HoverRequest.type, inside);
    assert.deepEqual(hover, {
      contents: { kind: 'markdown', value: `\`é😀.inc\`\n***\n${project.emoji}` },
      range: range(0, 8, 0, row.nameEnd),
    });
    const past = { textDocument, position: { line: 0, character: row.nameEnd } };
    assert.equal(await client.connection.sendRequest(HoverRequest.type, past), null);

    const definition = await client.connection.sendRequest(DefinitionRequest.type, inside);
    assert.deepEqual(definition, [
      {
        originSelectionRange: range(0, 8, 0, row.nameEnd),
        targetUri: URI.file(project.emoji).toString(),
        targetRange: range(0, 0, 0, 0),
        targetSelectionRange: range(0, 0, 0, 0),
      },
    ]);

    // Anywhere in "ñame" (a UTF-8 identifier, kept whole): the doc comment above.
    const onName = { textDocument, position: { line: 2, character: 8 } };
    assert.deepEqual(await client.connection.sendRequest(HoverRequest.type, onName), {
      contents: { kind: 'plaintext', value: ' Greets whoever is named.' },
      range: range(2, 6, 2, row.chosen === 'utf-8' ? 11 : 10),
    });

    // An edit that the client counts: "x" before ".inc" names a file that is not there.
    await client.connection.sendNotification(DidChangeTextDocumentNotification.type, {
      textDocument: { uri: project.mainUri, version: 2 },
      contentChanges: [{ range: range(0, row.beforeDot, 0, row.beforeDot), text: 'x' }],
    });
    const afterEdit = await client.diagnostics.next();
    assert.deepEqual(afterEdit, {
      uri: project.mainUri,
      version: 2,
      diagnostics: [
        {
          range: range(0, 8, 0, row.nameEnd + 1),
          severity: 1,
          source: 'ozmet',
          message: "cannot find include 'é😀x.inc'",
        },
      ],
    });

    assert.equal(await client.stop(), 0);
  });
}

test('edits incrementally, gets and clears diagnostics, and echoes the URI as sent', async () => {
  const project = makeProject();
  const client = await startClient({ args: ['--db', project.database] });
  // Lower-case escapes, as Neovim writes them: answered under exactly this text.
  const uri = project.mainUri.replace(/%[0-9A-F]{2}/g, (escape) => escape.toLowerCase());
  const emojiUri = 'file://' + URI.file(project.emoji).path.replace('.inc', '%2einc');
  await open(client, uri, project.mainText);

  // Two changes in one notification, applied in order: "lib" -> "lob" on
  // line 3, then a new first line, a cycle, that moves everything down.
  await client.connection.sendNotification(DidChangeTextDocumentNotification.type, {
    textDocument: { uri, version: 5 },
    contentChanges: [
      { range: range(3, 10, 3, 11), text: 'o' },
      { range: range(0, 0, 0, 0), text: 'include "main.src"\n' },
    ],
  });
  const broken = await client.diagnostics.next();
  assert.equal(broken.uri, uri);
  assert.equal(broken.version, 5);
  assert.deepEqual(
    broken.diagnostics.map((d) => [d.range, d.message]),
    [
      [range(0, 8, 0, 18), "include 'main.src' is already open (an include cycle); not entered again"],
      [range(4, 8, 4, 17), "cannot find include 'lob.inc'"],
    ],
  );

  // The whole text replaced: back to what is on disk, and nothing to report.
  await client.connection.sendNotification(DidChangeTextDocumentNotification.type, {
    textDocument: { uri, version: 6 },
    contentChanges: [{ text: project.mainText }],
  });
  assert.deepEqual(await client.diagnostics.next(), { uri, version: 6, diagnostics: [] });

  // Once the client has the included file open, links name it by its URI.
  await open(client, emojiUri, 'emoji\n');
  const links = await client.connection.sendRequest(DocumentLinkRequest.type, { textDocument: { uri } });
  assert.equal(links[0].target, emojiUri);

  await client.connection.sendNotification(DidCloseTextDocumentNotification.type, { textDocument: { uri } });
  assert.deepEqual(await client.diagnostics.next(), { uri, diagnostics: [] });
  assert.equal(await client.connection.sendRequest(DocumentLinkRequest.type, { textDocument: { uri } }), null);
  assert.equal(await client.stop(), 0);
});

test('an edit in an open included file, and a change on disk, reach the including document', async () => {
  const project = makeProject();
  const client = await startClient({ args: ['--db', project.database] });
  assert.deepEqual((await open(client, project.mainUri, project.mainText)).diagnostics, []);
  const libUri = URI.file(project.lib).toString();
  const nested = (message) => ({
    uri: project.mainUri,
    version: 1,
    diagnostics: message ? [{ range: range(3, 8, 3, 17), severity: 1, source: 'ozmet', message }] : [],
  });

  // Open in the editor, the included file is read from there.
  assert.deepEqual(await open(client, libUri, 'lib\n'), { uri: libUri, version: 1, diagnostics: [] });
  await client.connection.sendNotification(DidChangeTextDocumentNotification.type, {
    textDocument: { uri: libUri, version: 2 },
    contentChanges: [{ range: range(0, 0, 0, 3), text: 'include "nowhere.inc"' }],
  });
  assert.deepEqual(await client.diagnostics.next(), {
    uri: libUri,
    version: 2,
    diagnostics: [{ range: range(0, 8, 0, 21), severity: 1, source: 'ozmet', message: "cannot find include 'nowhere.inc'" }],
  });
  assert.deepEqual(await client.diagnostics.next(), nested(`${project.lib}:1:9: error: cannot find include 'nowhere.inc'`));

  // Closed without a save, it is the disk's text again.
  await client.connection.sendNotification(DidCloseTextDocumentNotification.type, { textDocument: { uri: libUri } });
  assert.deepEqual(await client.diagnostics.next(), { uri: libUri, diagnostics: [] });
  assert.deepEqual(await client.diagnostics.next(), nested(undefined));

  // This client watches nothing: a change on disk shows within the
  // revalidation time (a second), with no message from the client.
  const changed = Date.now();
  fs.writeFileSync(project.lib, 'include "gone.inc"\n');
  assert.deepEqual(await client.diagnostics.next(), nested(`${project.lib}:1:9: error: cannot find include 'gone.inc'`));
  assert.ok(Date.now() - changed < 2000, `shown after ${Date.now() - changed} ms`);
  assert.equal(await client.stop(), 0);
});

test('loads databases named at initialization, watches them and reloads on a change', async () => {
  const project = makeProject();
  const client = await startClient({
    watch: true,
    rootUri: URI.file(project.root).toString(),
    initializationOptions: { compilationDatabases: ['db.yaml'] },
  });
  const registration = await client.registrations.next();
  assert.deepEqual(registration, {
    registrations: [
      {
        id: 'ozmet-databases',
        method: 'workspace/didChangeWatchedFiles',
        registerOptions: { watchers: [{ globPattern: project.database }] },
      },
    ],
  });
  assert.deepEqual((await open(client, project.mainUri, project.mainText)).diagnostics, []);

  // The database now gives the file no include directory of its own.
  writeDatabase(project.database, project.main, [project.root + '/nowhere']);
  await client.connection.sendNotification(DidChangeWatchedFilesNotification.type, {
    changes: [{ uri: URI.file(project.database).toString(), type: 2 }],
  });
  const reloaded = await client.diagnostics.next();
  assert.deepEqual(reloaded.diagnostics, [
    { range: range(3, 8, 3, 17), severity: 1, source: 'ozmet', message: "cannot find include 'lib.inc'" },
  ]);
  assert.equal(await client.stop(), 0);
});

test('a reload that fails keeps the database loaded before, says so, and the next one that reads is used', async () => {
  const project = makeProject();
  const client = await startClient({ watch: true, args: ['--db', project.database] });
  await client.registrations.next();
  assert.deepEqual((await open(client, project.mainUri, project.mainText)).diagnostics, []);
  const changed = { changes: [{ uri: URI.file(project.database).toString(), type: 2 }] };
  const textDocument = { uri: project.mainUri };
  const mainDiagnostics = client.diagnosticsOf(project.mainUri);
  const databaseDiagnostics = client.diagnosticsOf(URI.file(project.database).toString());
  const libLink = { range: range(3, 8, 3, 17), target: URI.file(project.lib).toString() };

  // Caught mid-write, then gone, then a folder: each time the client is
  // told, and lib.inc is still found through the database loaded before.
  const breakages = [
    [() => fs.writeFileSync(project.database, `filepath: ${project.main}\nincludes: "${project.root}/inc`), /found unexpected end of stream/, /^found unexpected end of stream$/],
    [() => fs.rmSync(project.database), /cannot be read/, /^Failed to open compilation database: .*No such file/],
    [() => fs.mkdirSync(project.database), /cannot be read/, /^Failed to open compilation database: .*Is a directory$/],
  ];
  for (const [breakIt, reason, onFile] of breakages) {
    breakIt();
    await client.connection.sendNotification(DidChangeWatchedFilesNotification.type, changed);
    const message = await client.messages.next();
    assert.equal(message.type, 2);
    assert.match(message.message, reason);
    assert.ok(message.message.includes(`${project.database} did not load`));
    assert.match(message.message, /the databases loaded before stay in use until it loads again$/);
    // The database file says why too.
    const [diagnostic, ...more] = (await databaseDiagnostics.next()).diagnostics;
    assert.deepEqual(more, []);
    assert.equal(diagnostic.severity, 1);
    assert.match(diagnostic.message, onFile);
    const links = await client.connection.sendRequest(DocumentLinkRequest.type, { textDocument });
    assert.deepEqual(links[1], libLink);
  }
  assert.match(client.stderr(), /^error: Failed to open compilation database: cannot open '.*': Is a directory$/m);

  fs.rmdirSync(project.database);
  writeDatabase(project.database, project.main, [project.root + '/nowhere']);
  await client.connection.sendNotification(DidChangeWatchedFilesNotification.type, changed);
  assert.deepEqual((await databaseDiagnostics.next()).diagnostics, []);
  assert.deepEqual((await mainDiagnostics.next()).diagnostics, [
    { range: range(3, 8, 3, 17), severity: 1, source: 'ozmet', message: "cannot find include 'lib.inc'" },
  ]);
  assert.equal(await client.stop(), 0);
});

test('a client without link support gets a Location, and plain text hovers', async () => {
  const project = makeProject();
  const client = await startClient({ args: ['--db', project.database] });
  // startClient offers links and markdown; a second server without them:
  assert.equal(await client.stop(), 0);

  const { spawn } = await import('node:child_process');
  const { createProtocolConnection, StreamMessageReader, StreamMessageWriter } = protocol;
  const child = spawn(client.child.spawnfile, ['--db', project.database], { stdio: ['pipe', 'pipe', 'inherit'] });
  const connection = createProtocolConnection(new StreamMessageReader(child.stdout), new StreamMessageWriter(child.stdin));
  connection.listen();
  await connection.sendRequest('initialize', { processId: null, rootUri: null, capabilities: {} });
  await connection.sendNotification('textDocument/didOpen', {
    textDocument: { uri: project.mainUri, languageId: 'ozmet', version: 1, text: project.mainText },
  });
  const at = { textDocument: { uri: project.mainUri }, position: { line: 3, character: 9 } };
  assert.deepEqual(await connection.sendRequest(DefinitionRequest.type, at), {
    uri: URI.file(project.lib).toString(),
    range: range(0, 0, 0, 0),
  });
  assert.deepEqual(await connection.sendRequest(HoverRequest.type, at), {
    contents: { kind: 'plaintext', value: `lib.inc\n${project.lib}` },
    range: range(3, 8, 3, 17),
  });
  await connection.sendRequest('shutdown');
  const exited = new Promise((resolve) => child.on('exit', resolve));
  await connection.sendNotification('exit');
  assert.equal(await exited, 0);
  connection.dispose();
});

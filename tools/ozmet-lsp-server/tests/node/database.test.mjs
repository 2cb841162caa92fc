// The compilation database as a document: its diagnostics, the editor's
// text of it, and loads that never keep the server from answering.
import assert from 'node:assert/strict';
import * as fs from 'node:fs';
import * as path from 'node:path';
import { test } from 'node:test';
import protocol from 'vscode-languageserver-protocol/node.js';
import { URI } from 'vscode-uri';
import { makeProject, startClient } from './client.mjs';

const {
  DidOpenTextDocumentNotification,
  DidChangeTextDocumentNotification,
  DidSaveTextDocumentNotification,
  DidChangeWatchedFilesNotification,
  DocumentLinkRequest,
  HoverRequest,
  WorkDoneProgressCancelNotification,
} = protocol;

const range = (startLine, startCharacter, endLine, endCharacter) => ({
  start: { line: startLine, character: startCharacter },
  end: { line: endLine, character: endCharacter },
});

// The project's database with three more documents: a relative filepath,
// the main file again (a duplicate) and one without includes.
function databaseWithProblems(project) {
  return (
    `filepath: ${project.main}\nincludes: ${project.root}/include\n` +
    '---\nfilepath: src/relative.src\nincludes: /x\n' +
    `---\nfilepath: ${project.main}\nincludes: /elsewhere\n` +
    `---\nfilepath: ${project.root}/other.src\n`
  );
}

test('diagnostics on a database file appear at load, follow edits of the open file, and clear when it is fixed', async () => {
  const project = makeProject();
  const text = databaseWithProblems(project);
  fs.writeFileSync(project.database, text);
  const databaseUri = URI.file(project.database).toString();
  const client = await startClient({ args: ['--db', project.database], relatedInformation: true, saves: true });
  const filePathEnd = 10 + project.main.length;
  const related = [{ location: { uri: databaseUri, range: range(0, 10, 0, filePathEnd) }, message: 'first registered here' }];
  const atLoad = await client.diagnostics.next();
  assert.deepEqual(atLoad, {
    uri: databaseUri,
    diagnostics: [
      {
        range: range(3, 10, 3, 26),
        severity: 2,
        source: 'ozmet',
        message: "filepath 'src/relative.src' is relative, so no lookup of an absolute path matches it",
      },
      {
        range: range(6, 10, 6, filePathEnd),
        severity: 2,
        source: 'ozmet',
        message: `Duplicate file in compilation database: ${project.main}`,
        relatedInformation: related,
      },
      { range: range(9, 0, 9, 0), severity: 1, source: 'ozmet', message: "missing required key 'includes'" },
    ],
  });

  // Open in the editor: the same, of the editor's version.
  await client.connection.sendNotification(DidOpenTextDocumentNotification.type, {
    textDocument: { uri: databaseUri, languageId: 'yaml', version: 1, text },
  });
  assert.deepEqual(await client.diagnostics.next(), { ...atLoad, version: 1 });
  const textDocument = { uri: databaseUri };
  const links = await client.connection.sendRequest(DocumentLinkRequest.type, { textDocument });
  assert.deepEqual(links.slice(0, 2), [
    { range: range(0, 10, 0, filePathEnd), target: project.mainUri },
    {
      range: range(1, 10, 1, 10 + project.root.length + 8),
      target: URI.file(path.join(project.root, 'include')).toString(),
    },
  ]);
  const hover = await client.connection.sendRequest(HoverRequest.type, {
    textDocument,
    position: { line: 6, character: 12 },
  });
  assert.deepEqual(hover, {
    contents: { kind: 'plaintext', value: `${project.main}\ngets the include directories\n${project.root}/include` },
    range: range(6, 10, 6, filePathEnd),
  });

  // Typing: the duplicate goes, the diagnostics follow.
  const lines = text.split('\n');
  await client.connection.sendNotification(DidChangeTextDocumentNotification.type, {
    textDocument: { uri: databaseUri, version: 2 },
    contentChanges: [{ range: range(6, 10, 6, filePathEnd), text: `${project.root}/third.src` }],
  });
  const typed = await client.diagnostics.next();
  assert.equal(typed.version, 2);
  assert.deepEqual(
    typed.diagnostics.map((d) => d.message),
    [atLoad.diagnostics[0].message, atLoad.diagnostics[2].message],
  );
  // Fixed: nothing left.
  const fixed = `${lines[0]}\n${lines[1]}\n---\nfilepath: ${project.root}/other.src\nincludes: /x\n`;
  await client.connection.sendNotification(DidChangeTextDocumentNotification.type, {
    textDocument: { uri: databaseUri, version: 3 },
    contentChanges: [{ text: fixed }],
  });
  // Asked before the check of the new text ended: answered once it did,
  // about that text.
  const fixedLinks = await client.connection.sendRequest(DocumentLinkRequest.type, { textDocument });
  assert.deepEqual(fixedLinks.at(-1), {
    range: range(4, 10, 4, 12),
    target: URI.file('/x').toString(),
  });
  assert.deepEqual(await client.diagnostics.next(), { uri: databaseUri, version: 3, diagnostics: [] });

  // Saved: the file on disk is what the documents use.
  const mainDiagnostics = client.diagnosticsOf(project.mainUri);
  await client.connection.sendNotification(DidOpenTextDocumentNotification.type, {
    textDocument: { uri: project.mainUri, languageId: 'ozmet', version: 1, text: project.mainText },
  });
  assert.deepEqual((await mainDiagnostics.next()).diagnostics, []);
  fs.writeFileSync(project.database, fixed.replace(`${project.root}/include`, `${project.root}/nowhere`));
  await client.connection.sendNotification(DidSaveTextDocumentNotification.type, { textDocument });
  assert.deepEqual(
    (await mainDiagnostics.next()).diagnostics.map((d) => d.message),
    ["cannot find include 'lib.inc'"],
  );
  assert.equal(await client.stop(), 0);
});

// A database of `entries` documents besides the main file's, which gets
// `directory`: tens of megabytes, that take the server a good part of a
// second to load.
function writeLargeDatabase(project, directory, entries = 500000) {
  const pieces = [`filepath: ${project.main}\nincludes: ${directory}\n`];
  for (let i = 0; i < entries; ++i)
    pieces.push(`---\nfilepath: ${project.root}/src/d${i % 1000}/f${i}.src\nincludes: ${project.root}/include;${project.root}/src/d${i % 1000}\n`);
  fs.writeFileSync(project.database, pieces.join(''));
}

// The values of one progress until its end.
async function progressValues(progress) {
  const values = [];
  for (;;) {
    const value = await progress.values.next();
    values.push(value);
    if (value.kind === 'end') return values;
  }
}

test('a large database: its load shows progress, a reload is cancelled or answered around, and lands', async () => {
  const project = makeProject();
  writeLargeDatabase(project, path.join(project.root, 'include'));
  const databaseUri = URI.file(project.database).toString();
  const client = await startClient({ args: ['--db', project.database], progress: true, watch: true });
  const mainDiagnostics = client.diagnosticsOf(project.mainUri);
  // Sent during the load, answered once it is in place.
  await client.connection.sendNotification(DidOpenTextDocumentNotification.type, {
    textDocument: { uri: project.mainUri, languageId: 'ozmet', version: 1, text: project.mainText },
  });

  const first = await progressValues(await client.progress.next());
  assert.equal(first[0].kind, 'begin');
  assert.equal(first[0].cancellable, true);
  assert.equal(first[0].title, 'Loading the compilation database');
  const reports = first.filter((value) => value.kind === 'report');
  for (const report of reports) assert.match(report.message, /^\d+\.\d of \d+\.\d MB$/);
  const percentages = first.slice(0, -1).map((value) => value.percentage);
  assert.deepEqual(percentages, [...percentages].sort((a, b) => a - b));
  assert.deepEqual(first.at(-1), { kind: 'end', message: 'loaded' });
  assert.deepEqual((await mainDiagnostics.next()).diagnostics, []);

  const textDocument = { uri: project.mainUri };
  const onLib = { textDocument, position: { line: 3, character: 10 } };
  const libHover = {
    contents: { kind: 'markdown', value: `\`lib.inc\`\n***\n${project.lib}` },
    range: range(3, 8, 3, 17),
  };
  const changed = { changes: [{ uri: databaseUri, type: 2 }] };

  // A reload that is cancelled: the database in use stays.
  writeLargeDatabase(project, path.join(project.root, 'nowhere'));
  await client.connection.sendNotification(DidChangeWatchedFilesNotification.type, changed);
  const cancelled = await client.progress.next();
  assert.equal((await cancelled.values.next()).kind, 'begin');
  await client.connection.sendNotification(WorkDoneProgressCancelNotification.type, { token: cancelled.token });
  const rest = await progressValues(cancelled);
  assert.deepEqual(rest.at(-1), { kind: 'end', message: 'cancelled' });
  assert.deepEqual(await client.connection.sendRequest(HoverRequest.type, onLib), libHover);

  // A reload that runs: hovers are answered meanwhile by the database in
  // use, then the new one is in place and the document says so.
  await client.connection.sendNotification(DidChangeWatchedFilesNotification.type, changed);
  const events = [];
  const landed = mainDiagnostics.next().then((published) => {
    events.push('published');
    return published;
  });
  for (let i = 0; i < 3; ++i) {
    assert.deepEqual(await client.connection.sendRequest(HoverRequest.type, onLib), libHover);
    events.push('answered');
  }
  assert.deepEqual(
    (await landed).diagnostics.map((d) => d.message),
    ["cannot find include 'lib.inc'"],
  );
  assert.deepEqual(events, ['answered', 'answered', 'answered', 'published']);
  const reload = await progressValues(await client.progress.next());
  assert.deepEqual(reload.at(-1), { kind: 'end', message: 'loaded' });
  assert.equal(await client.stop(), 0);
});

// Names across files through VS Code's protocol library: definitions,
// hovers with doc comments, symbols, references and completion, with
// non-ASCII text before the names, in every encoding a client may choose.
import assert from 'node:assert/strict';
import * as fs from 'node:fs';
import * as os from 'node:os';
import * as path from 'node:path';
import { test } from 'node:test';
import protocol from 'vscode-languageserver-protocol/node.js';
import { URI } from 'vscode-uri';
import { startClient, writeDatabase } from './client.mjs';

const {
  DidOpenTextDocumentNotification,
  DefinitionRequest,
  HoverRequest,
  DocumentSymbolRequest,
  ReferencesRequest,
  CompletionRequest,
  WorkspaceSymbolRequest,
} = protocol;

const range = (startLine, startCharacter, endLine, endCharacter) => ({
  start: { line: startLine, character: startCharacter },
  end: { line: endLine, character: endCharacter },
});

// src/main.src includes shapes.inc from include/, which the database
// gives it; line 5 has non-ASCII text before the names it uses.
const mainText =
  'include "shapes.inc"\n' +
  '// Émoji 😀, a header.\n' +
  '\n' +
  '// Says hello.\n' +
  'greet(name) = print(name)\n' +
  'ünï = "😀" + shapes.circle_area(2) + greet\n';
const shapesText =
  '// Shapes.\n' +
  '// The area of a circle.\n' +
  'circle_area(radius) = 3 * radius * radius\n';

function makeNamesProject() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'ozmet-lsp-names-'));
  fs.mkdirSync(path.join(root, 'src'));
  fs.mkdirSync(path.join(root, 'include'));
  const main = path.join(root, 'src', 'main.src');
  const shapes = path.join(root, 'include', 'shapes.inc');
  fs.writeFileSync(main, mainText);
  fs.writeFileSync(shapes, shapesText);
  const database = path.join(root, 'db.yaml');
  writeDatabase(database, main, [path.join(root, 'include')]);
  return { root, main, shapes, database, mainUri: URI.file(main).toString(), shapesUri: URI.file(shapes).toString() };
}

// Where the names of line 5 start, and how long "ünï" and the line are, in
// each encoding.
const encodings = [
  { offered: ['utf-8'], chosen: 'utf-8', circle: 24, greet: 41, unique: 5, line: 46 },
  { offered: ['utf-32'], chosen: 'utf-32', circle: 19, greet: 36, unique: 3, line: 41 },
  { offered: undefined, chosen: 'utf-16', circle: 20, greet: 37, unique: 3, line: 42 },
];

for (const row of encodings) {
  test(`names across files in ${row.chosen}`, async () => {
    const project = makeNamesProject();
    const client = await startClient({ encodings: row.offered, args: ['--db', project.database] });
    const capabilities = client.initialized.capabilities;
    assert.equal(capabilities.positionEncoding, row.chosen);
    assert.deepEqual(capabilities.completionProvider, { triggerCharacters: ['"', '/', '.'], resolveProvider: false });
    assert.equal(capabilities.referencesProvider, true);
    assert.equal(capabilities.documentSymbolProvider, true);
    assert.equal(capabilities.workspaceSymbolProvider, true);

    await client.connection.sendNotification(DidOpenTextDocumentNotification.type, {
      textDocument: { uri: project.mainUri, languageId: 'ozmet', version: 1, text: mainText },
    });
    assert.deepEqual((await client.diagnostics.next()).diagnostics, []);
    const textDocument = { uri: project.mainUri };
    const at = (line, character) => ({ textDocument, position: { line, character } });

    const onCircle = at(5, row.circle + 2);
    assert.deepEqual(await client.connection.sendRequest(DefinitionRequest.type, onCircle), [
      {
        originSelectionRange: range(5, row.circle, 5, row.circle + 11),
        targetUri: project.shapesUri,
        targetRange: range(2, 0, 2, 41),
        targetSelectionRange: range(2, 0, 2, 11),
      },
    ]);
    assert.deepEqual(await client.connection.sendRequest(HoverRequest.type, onCircle), {
      contents: {
        kind: 'markdown',
        value:
          '```\ncircle_area(radius) = 3 * radius * radius\n```\n\nThe area of a circle.\n\n' +
          `\`shapes.inc\`\n***\n${project.shapes}`,
      },
      range: range(5, row.circle, 5, row.circle + 11),
    });
    assert.deepEqual(await client.connection.sendRequest(DefinitionRequest.type, at(5, row.greet + 5)), [
      {
        originSelectionRange: range(5, row.greet, 5, row.greet + 5),
        targetUri: project.mainUri,
        targetRange: range(4, 0, 4, 25),
        targetSelectionRange: range(4, 0, 4, 5),
      },
    ]);

    assert.deepEqual(await client.connection.sendRequest(DocumentSymbolRequest.type, { textDocument }), [
      { name: 'greet', detail: 'Says hello.', kind: 12, range: range(4, 0, 4, 25), selectionRange: range(4, 0, 4, 5) },
      { name: 'ünï', kind: 13, range: range(5, 0, 5, row.line), selectionRange: range(5, 0, 5, row.unique) },
    ]);

    assert.deepEqual(
      await client.connection.sendRequest(ReferencesRequest.type, { ...at(4, 2), context: { includeDeclaration: true } }),
      [
        { uri: project.mainUri, range: range(4, 0, 4, 5) },
        { uri: project.mainUri, range: range(5, row.greet, 5, row.greet + 5) },
      ],
    );

    assert.deepEqual(await client.connection.sendRequest(WorkspaceSymbolRequest.type, { query: 'circ' }), [
      { name: 'circle_area', kind: 12, location: { uri: project.shapesUri, range: range(2, 0, 2, 11) }, containerName: 'shapes.inc' },
    ]);

    // A name after "shapes.", and a file name inside the quotes.
    assert.deepEqual(await client.connection.sendRequest(CompletionRequest.type, at(5, row.circle + 2)), {
      isIncomplete: false,
      items: [{ label: 'circle_area', kind: 3, detail: 'The area of a circle.' }],
    });
    assert.deepEqual(await client.connection.sendRequest(CompletionRequest.type, at(0, 11)), {
      isIncomplete: false,
      items: [
        {
          label: 'shapes.inc',
          kind: 17,
          detail: path.join(project.root, 'include'),
          filterText: 'shapes.inc',
          textEdit: { range: range(0, 9, 0, 11), newText: 'shapes.inc' },
        },
      ],
    });
    assert.equal(await client.stop(), 0);
  });
}

// A file made or removed after a completion: the server keeps each
// folder's listing and stats the folder again a second after the last
// check, whether the client watches files or not (it watches no folder).
for (const watch of [false, true]) {
  test(`a file made or removed in an include folder shows in a later completion (watch: ${watch})`, async () => {
    const project = makeNamesProject();
    const client = await startClient({ watch, args: ['--db', project.database] });
    await client.connection.sendNotification(DidOpenTextDocumentNotification.type, {
      textDocument: { uri: project.mainUri, languageId: 'ozmet', version: 1, text: mainText },
    });
    assert.deepEqual((await client.diagnostics.next()).diagnostics, []);
    const labels = async () =>
      (
        await client.connection.sendRequest(CompletionRequest.type, {
          textDocument: { uri: project.mainUri },
          position: { line: 0, character: 11 },
        })
      ).items.map((item) => item.label);
    // Asks again every 100 ms, for 5 s at most.
    const eventually = async (expected) => {
      let seen = await labels();
      for (let tries = 0; tries < 50 && JSON.stringify(seen) !== JSON.stringify(expected); ++tries) {
        await new Promise((resolve) => setTimeout(resolve, 100));
        seen = await labels();
      }
      assert.deepEqual(seen, expected);
    };
    assert.deepEqual(await labels(), ['shapes.inc']);
    const made = path.join(project.root, 'include', 'shapes_more.inc');
    fs.writeFileSync(made, '');
    await eventually(['shapes.inc', 'shapes_more.inc']);
    fs.unlinkSync(made);
    await eventually(['shapes.inc']);
    assert.equal(await client.stop(), 0);
  });
}

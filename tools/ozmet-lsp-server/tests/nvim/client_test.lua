-- ozmet-lsp-server under Neovim's own client (0.7 and later):
--   OZMET_LSP_SERVER=/path/to/ozmet-lsp-server \
--     nvim --headless -u NONE -i NONE -c 'luafile client_test.lua'
-- The client starts as the README's setup starts it: that setup is
-- editors/init.lua, loaded as it is, with the folder of OZMET_LSP_SERVER
-- first on PATH. The test opens a file of a fixture project, asks for
-- links, hovers, the definitions, symbols, references and completions of
-- names across files, checks diagnostics before and after a database
-- reload and those of a database file with a duplicate, after an edit of
-- an included file open in the editor and after a file is made on disk,
-- and stops the client (shutdown, then exit). Neovim exits with status 0
-- when every check passed, 1 otherwise.

local server = os.getenv('OZMET_LSP_SERVER')
local setup = vim.fn.fnamemodify(debug.getinfo(1, 'S').source:sub(2), ':p:h:h:h') .. '/editors/init.lua'
local timeout = 5000

local function fail(message)
  io.stderr:write('nvim client test: ' .. message .. '\n')
  vim.cmd('cquit 1')
end

local function check_equal(what, actual, expected)
  if not vim.deep_equal(actual, expected) then
    error(what .. ': expected ' .. vim.inspect(expected) .. ', got ' .. vim.inspect(actual), 0)
  end
end

local function range(start_line, start_character, end_line, end_character)
  return {
    start = { line = start_line, character = start_character },
    ['end'] = { line = end_line, character = end_character },
  }
end

local function write(path, lines)
  vim.fn.writefile(lines, path)
end

-- The fixture: src/main.src includes a file with a non-ASCII name beside
-- it, one from include/ (which the database gives it), and one that is
-- nowhere; line 2 has a doc comment above it; line 7 uses a name declared
-- in the file from include/, after non-ASCII text. The database is where
-- the setup names it, under the project's root.
local function make_project()
  local root = vim.fn.tempname()
  vim.fn.mkdir(root .. '/src', 'p')
  vim.fn.mkdir(root .. '/include', 'p')
  vim.fn.mkdir(root .. '/build/default/examples', 'p')
  local project = {
    root = root,
    main = root .. '/src/main.src',
    emoji = root .. '/src/é😀.inc',
    lib = root .. '/include/lib.inc',
    database = root .. '/build/default/examples/database.yaml',
  }
  write(project.main, {
    'include "é😀.inc"',
    '// Greets whoever is named.',
    'greet name',
    'include "lib.inc"',
    'include "missing.inc"',
    '// Doubles a number.',
    'twice(x) = x * 2',
    'é😀 = twice(lib_pi)',
  })
  write(project.emoji, { 'emoji' })
  write(project.lib, { '// The library.', '// Pi, roughly.', 'lib_pi = 3' })
  write(project.database, { 'filepath: ' .. project.main, 'includes: ' .. root .. '/include' })
  return project
end

-- The one client's answer to `method`, or an error.
local function request(bufnr, method, params)
  local answers, err = vim.lsp.buf_request_sync(bufnr, method, params, timeout)
  if not answers then
    error(method .. ': no answer (' .. tostring(err) .. ')', 0)
  end
  local _, answer = next(answers)
  if answer.err or answer.error then
    error(method .. ': ' .. vim.inspect(answer.err or answer.error), 0)
  end
  return answer.result
end

local function wait_for(what, condition)
  if not vim.wait(timeout, condition, 10) then
    error('timed out waiting for ' .. what, 0)
  end
end

local function diagnostic_messages(bufnr)
  local messages = {}
  for _, diagnostic in ipairs(vim.diagnostic.get(bufnr)) do
    table.insert(messages, { diagnostic.lnum, diagnostic.col, diagnostic.end_col, diagnostic.message })
  end
  table.sort(messages, function(a, b) return a[1] < b[1] end)
  return messages
end

local function run()
  if not server or server == '' then
    error('OZMET_LSP_SERVER must name the ozmet-lsp-server program', 0)
  end
  local project = make_project()
  vim.env.PATH = vim.fn.fnamemodify(server, ':p:h') .. ':' .. vim.env.PATH
  check_equal('the server on PATH', vim.fn.exepath('ozmet-lsp-server'), vim.fn.fnamemodify(server, ':p'))
  vim.cmd('cd ' .. vim.fn.fnameescape(project.root))
  -- The setup's own start, with callbacks that tell the test when the
  -- server is ready and how it exited.
  local initialized = false
  local exit_code = nil
  local client_id = nil
  local start_client = vim.lsp.start_client
  vim.lsp.start_client = function(config)
    config.on_init = function() initialized = true end
    config.on_exit = function(code) exit_code = code end
    client_id = start_client(config)
    return client_id
  end
  dofile(setup)
  vim.cmd('edit ' .. vim.fn.fnameescape(project.main))
  vim.lsp.start_client = start_client
  if not client_id then
    error('the setup started no client', 0)
  end
  local bufnr = vim.api.nvim_get_current_buf()
  wait_for('initialization', function() return initialized end)
  local client = vim.lsp.get_client_by_id(client_id)
  local uri = vim.uri_from_bufnr(bufnr)
  local text_document = { uri = uri }

  -- Neovim counts UTF-16: the quoted "é😀.inc" ends at 17. Files the
  -- client never opened have the server's URIs (upper-case escapes, where
  -- Neovim writes lower case), which name the same files.
  local links = request(bufnr, 'textDocument/documentLink', { textDocument = text_document })
  for _, link in ipairs(links) do
    link.target = vim.uri_to_fname(link.target)
  end
  check_equal('documentLink', links, {
    { range = range(0, 8, 0, 17), target = project.emoji },
    { range = range(3, 8, 3, 17), target = project.lib },
  })

  local on_lib = { textDocument = text_document, position = { line = 3, character = 12 } }
  check_equal('hover on an include', request(bufnr, 'textDocument/hover', on_lib), {
    contents = { kind = 'markdown', value = '`lib.inc`\n***\n' .. project.lib },
    range = range(3, 8, 3, 17),
  })
  local on_name = { textDocument = text_document, position = { line = 2, character = 8 } }
  check_equal('hover on a declared name', request(bufnr, 'textDocument/hover', on_name), {
    contents = { kind = 'plaintext', value = ' Greets whoever is named.' },
    range = range(2, 6, 2, 10),
  })
  local on_space = { textDocument = text_document, position = { line = 1, character = 0 } }
  check_equal('hover elsewhere', request(bufnr, 'textDocument/hover', on_space), nil)

  -- Neovim takes links: a LocationLink whose origin is the quoted name.
  local on_emoji = { textDocument = text_document, position = { line = 0, character = 10 } }
  local definition = request(bufnr, 'textDocument/definition', on_emoji)
  definition[1].targetUri = vim.uri_to_fname(definition[1].targetUri)
  check_equal('definition', definition, {
    {
      originSelectionRange = range(0, 8, 0, 17),
      targetUri = project.emoji,
      targetRange = range(0, 0, 0, 0),
      targetSelectionRange = range(0, 0, 0, 0),
    },
  })

  -- Names across files; Neovim counts UTF-16, so "é😀" is 3 units.
  local on_pi = { textDocument = text_document, position = { line = 7, character = 14 } }
  local pi_definition = request(bufnr, 'textDocument/definition', on_pi)
  pi_definition[1].targetUri = vim.uri_to_fname(pi_definition[1].targetUri)
  check_equal('definition across files', pi_definition, {
    {
      originSelectionRange = range(7, 12, 7, 18),
      targetUri = project.lib,
      targetRange = range(2, 0, 2, 10),
      targetSelectionRange = range(2, 0, 2, 6),
    },
  })
  -- The path as markdown shows it: its punctuation but '/', '.' and '-' escaped.
  local shown_lib = project.lib:gsub('%p', function(c)
    if c == '/' or c == '.' or c == '-' then return c end
    return '\\' .. c
  end)
  check_equal('hover with the doc comment', request(bufnr, 'textDocument/hover', on_pi), {
    contents = { kind = 'markdown', value = '```\nlib_pi = 3\n```\n\nPi, roughly.\n\n`lib.inc`\n***\n' .. shown_lib },
    range = range(7, 12, 7, 18),
  })
  check_equal('document symbols', request(bufnr, 'textDocument/documentSymbol', { textDocument = text_document }), {
    { name = 'twice', detail = 'Doubles a number.', kind = 12, range = range(6, 0, 6, 16), selectionRange = range(6, 0, 6, 5) },
    { name = 'é😀', kind = 13, range = range(7, 0, 7, 19), selectionRange = range(7, 0, 7, 3) },
  })
  check_equal('references', request(bufnr, 'textDocument/references', {
    textDocument = text_document, position = { line = 6, character = 1 }, context = { includeDeclaration = true },
  }), {
    { uri = uri, range = range(6, 0, 6, 5) },
    { uri = uri, range = range(7, 6, 7, 11) },
  })
  check_equal('completion of a name', request(bufnr, 'textDocument/completion', {
    textDocument = text_document, position = { line = 7, character = 8 },
  }), { isIncomplete = false, items = { { label = 'twice', kind = 3, detail = 'Doubles a number.' } } })
  local include_items = request(bufnr, 'textDocument/completion', {
    textDocument = text_document, position = { line = 0, character = 10 },
  })
  check_equal('completion of an include name', include_items, {
    isIncomplete = false,
    items = { {
      label = 'é😀.inc', kind = 17, detail = project.root .. '/src', filterText = 'é😀.inc',
      textEdit = { range = range(0, 9, 0, 10), newText = 'é😀.inc' },
    } },
  })

  wait_for('the diagnostics of the opened file', function() return #vim.diagnostic.get(bufnr) == 1 end)
  check_equal('diagnostics', diagnostic_messages(bufnr), {
    { 4, 8, 21, "cannot find include 'missing.inc'" },
  })

  -- Neovim 0.7 does not watch files for servers; the notification is sent
  -- by hand, as a client that does would send it.
  write(project.database, { 'filepath: ' .. project.main, 'includes: ' .. project.root .. '/nowhere' })
  client.notify('workspace/didChangeWatchedFiles', {
    changes = { { uri = vim.uri_from_fname(project.database), type = 2 } },
  })
  wait_for('the diagnostics after the reload', function() return #vim.diagnostic.get(bufnr) == 2 end)
  check_equal('diagnostics after the reload', diagnostic_messages(bufnr), {
    { 3, 8, 17, "cannot find include 'lib.inc'" },
    { 4, 8, 21, "cannot find include 'missing.inc'" },
  })

  -- A duplicate in the database: a warning on the database file, which
  -- the editor has not opened, on the second filepath value.
  write(project.database, {
    'filepath: ' .. project.main,
    'includes: ' .. project.root .. '/nowhere',
    '---',
    'filepath: ' .. project.main,
    'includes: ' .. project.root .. '/include',
  })
  client.notify('workspace/didChangeWatchedFiles', {
    changes = { { uri = vim.uri_from_fname(project.database), type = 2 } },
  })
  local database_bufnr = vim.uri_to_bufnr(vim.uri_from_fname(project.database))
  wait_for('the database file\'s diagnostics', function() return #vim.diagnostic.get(database_bufnr) == 1 end)
  local duplicate = vim.diagnostic.get(database_bufnr)[1]
  check_equal('the duplicate\'s place and severity',
    { duplicate.lnum, duplicate.col, duplicate.end_lnum, duplicate.end_col, duplicate.severity },
    { 3, 10, 3, 10 + #project.main, vim.diagnostic.severity.WARN })
  local expected = 'Duplicate file in compilation database: ' .. project.main
  check_equal('the duplicate\'s message', duplicate.message:sub(1, #expected), expected)
  -- The documents keep the first registration's include directories.
  check_equal('diagnostics after the duplicate', diagnostic_messages(bufnr), {
    { 3, 8, 17, "cannot find include 'lib.inc'" },
    { 4, 8, 21, "cannot find include 'missing.inc'" },
  })

  -- The included file open in the editor: its edits change the including
  -- document's diagnostics.
  local emoji_bufnr = vim.fn.bufadd(project.emoji)
  vim.fn.bufload(emoji_bufnr)
  vim.lsp.buf_attach_client(emoji_bufnr, client_id)
  vim.api.nvim_buf_set_lines(emoji_bufnr, 0, 1, false, { 'include "nowhere.inc"' })
  wait_for('the diagnostics after an edit of the included file', function()
    return #vim.diagnostic.get(bufnr) == 3
  end)
  -- Neovim keeps diagnostics' columns in bytes: the quoted name ends at 20.
  check_equal('diagnostics after an edit of the included file', diagnostic_messages(bufnr), {
    { 0, 8, 20, project.emoji .. ":1:9: error: cannot find include 'nowhere.inc'" },
    { 3, 8, 17, "cannot find include 'lib.inc'" },
    { 4, 8, 21, "cannot find include 'missing.inc'" },
  })

  -- Neovim 0.7 watches no file: a file made on disk shows within the
  -- server's revalidation time (a second).
  local made = vim.loop.hrtime()
  write(project.root .. '/src/missing.inc', { 'found' })
  wait_for('the diagnostics after a file was made on disk', function()
    return #vim.diagnostic.get(bufnr) == 2
  end)
  local shown_ms = (vim.loop.hrtime() - made) / 1e6
  if shown_ms > 2000 then
    error('the file made on disk showed after ' .. shown_ms .. ' ms', 0)
  end
  check_equal('diagnostics after a file was made on disk', diagnostic_messages(bufnr), {
    { 0, 8, 20, project.emoji .. ":1:9: error: cannot find include 'nowhere.inc'" },
    { 3, 8, 17, "cannot find include 'lib.inc'" },
  })

  client.stop()
  wait_for('the server to exit', function() return exit_code ~= nil end)
  check_equal('exit status', exit_code, 0)
end

local ok, message = pcall(run)
if not ok then
  fail(tostring(message))
else
  io.stdout:write('nvim client test: all checks passed\n')
  vim.cmd('qall!')
end

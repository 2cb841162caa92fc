-- ozmet-lsp-server for the .src and .inc files of the project that Neovim
-- was started in, with the project's compilation database.
local ozmet_client
vim.api.nvim_create_autocmd({ 'BufReadPost', 'BufNewFile' }, {
  pattern = { '*.src', '*.inc' },
  callback = function(event)
    ozmet_client = ozmet_client or vim.lsp.start_client({
      name = 'ozmet',
      cmd = { 'ozmet-lsp-server' },
      root_dir = vim.fn.getcwd(),
      -- Relative to the project's root.
      init_options = { compilationDatabases = { 'build/default/examples/database.yaml' } },
    })
    vim.lsp.buf_attach_client(event.buf, ozmet_client)
  end,
})

;; ozmet-lsp-server for .src and .inc files through Eglot, with the
;; project's compilation database.
(require 'eglot)
(define-derived-mode ozmet-mode prog-mode "OZMET"
  "Major mode for the include-directive language.")
(add-to-list 'auto-mode-alist '("\\.\\(src\\|inc\\)\\'" . ozmet-mode))
(add-to-list 'eglot-server-programs
             ;; Relative to the project's root.
             '(ozmet-mode . ("ozmet-lsp-server" :initializationOptions
                             (:compilationDatabases ["build/default/examples/database.yaml"]))))
(add-hook 'ozmet-mode-hook #'eglot-ensure)

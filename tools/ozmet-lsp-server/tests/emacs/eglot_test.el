;;; eglot_test.el --- ozmet-lsp-server under Emacs's Eglot, in batch mode.
;;   OZMET_LSP_SERVER=/path/to/ozmet-lsp-server \
;;     emacs --batch -q -l eglot_test.el
;; Eglot starts the server as the README's setup says: that setup is
;; editors/eglot.el, loaded as it is, with the folder of OZMET_LSP_SERVER
;; first on PATH. The test opens a file of a fixture project whose database
;; is where the setup names it, asks for its document links and a hover,
;; and shuts the server down. Emacs exits with status 0 when every check
;; passed, 1 otherwise, and 77 (skipped) when it has no Eglot.

(require 'package)
(package-initialize)
(unless (locate-library "eglot")
  (princ "emacs eglot test: skipped, this Emacs has no Eglot\n")
  (kill-emacs 77))

(defvar ozmet-test-server (getenv "OZMET_LSP_SERVER"))
(defvar ozmet-test-setup
  (expand-file-name "../../editors/eglot.el"
                    (file-name-directory (or load-file-name buffer-file-name))))

(defun ozmet-test-write (path text)
  (make-directory (file-name-directory path) t)
  (with-temp-file path (insert text)))

(defun ozmet-test-check (what actual expected)
  (unless (equal actual expected)
    (error "%s: expected %S, got %S" what expected actual)))

(defun ozmet-test-range (range)
  "RANGE as (START-LINE START-CHARACTER END-LINE END-CHARACTER)."
  (let ((start (plist-get range :start)) (end (plist-get range :end)))
    (list (plist-get start :line) (plist-get start :character)
          (plist-get end :line) (plist-get end :character))))

(defun ozmet-test-run ()
  (unless (and ozmet-test-server (file-executable-p ozmet-test-server))
    (error "OZMET_LSP_SERVER must name the ozmet-lsp-server program"))
  (let* ((root (file-name-as-directory (make-temp-file "ozmet-eglot" t)))
         (main (expand-file-name "main.src" root))
         (lib (expand-file-name "include/lib.inc" root))
         (database (expand-file-name "build/default/examples/database.yaml" root)))
    (setenv "PATH" (concat (file-name-directory (expand-file-name ozmet-test-server))
                           path-separator (getenv "PATH")))
    (setq exec-path (cons (file-name-directory (expand-file-name ozmet-test-server))
                          exec-path))
    (ozmet-test-check "the server on PATH" (executable-find "ozmet-lsp-server")
                      (expand-file-name ozmet-test-server))
    (ozmet-test-write main "include \"lib.inc\"\n// Greets whoever is named.\ngreet name\n")
    (ozmet-test-write lib "lib\n")
    (ozmet-test-write database
                      (format "filepath: %s\nincludes: %sinclude\n" main root))
    (load ozmet-test-setup nil t)
    (find-file main)
    (ozmet-test-check "the major mode" major-mode 'ozmet-mode)
    ;; eglot-ensure connects after the next command, which batch mode never
    ;; runs: the hook runs here as the command loop would run it.
    (run-hooks 'post-command-hook)
    (let ((server (eglot-current-server)))
      (unless server
        (error "Eglot started no server"))
      (let* ((document (eglot--TextDocumentIdentifier))
             (links (jsonrpc-request server :textDocument/documentLink
                                     `(:textDocument ,document)))
             (hover (jsonrpc-request server :textDocument/hover
                                     `(:textDocument ,document
                                       :position (:line 2 :character 7)))))
        (ozmet-test-check "documentLink count" (length links) 1)
        (let ((link (aref links 0)))
          (ozmet-test-check "documentLink target"
                            (eglot--uri-to-path (plist-get link :target)) lib)
          (ozmet-test-check "documentLink range"
                            (ozmet-test-range (plist-get link :range)) '(0 8 0 17)))
        (ozmet-test-check "hover" (plist-get (plist-get hover :contents) :value)
                          " Greets whoever is named."))
      (eglot-shutdown server)
      (ozmet-test-check "server running after shutdown"
                        (jsonrpc-running-p server) nil))))

(condition-case failure
    (progn
      (ozmet-test-run)
      (princ "emacs eglot test: all checks passed\n")
      (kill-emacs 0))
  (error
   (princ (format "emacs eglot test: %s\n" (error-message-string failure))
          #'external-debugging-output)
   (kill-emacs 1)))

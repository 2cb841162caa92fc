"""Checks the editor setups of editors/ that no client here runs.

Helix is not in Debian, so its languages.toml is checked as Helix reads
it: valid TOML, only keys that Helix's configuration documents, and a
language that names the server defined beside it. The VS Code example must
be valid JSON. Every setup, these and the Neovim and Emacs ones that the
client suites run, names the same database, relative to the project's root.
Exits 77 (skipped) under a Python without tomllib (before 3.11).
"""
import json
import pathlib
import sys

try:
    import tomllib
except ImportError:
    sys.exit(77)

EDITORS = pathlib.Path(__file__).resolve().parents[2] / "editors"
DATABASE = "build/default/examples/database.yaml"
HELIX_LANGUAGE_KEYS = {
    "name", "language-id", "scope", "injection-regex", "file-types",
    "shebangs", "roots", "auto-format", "comment-token", "indent",
    "language-servers", "grammar", "formatter", "text-width", "soft-wrap",
    "workspace-lsp-roots", "diagnostic-severity", "auto-pairs", "rulers",
}
HELIX_SERVER_KEYS = {
    "command", "args", "config", "timeout", "environment",
    "required-root-patterns",
}

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


helix = tomllib.loads((EDITORS / "languages.toml").read_text())
servers = helix.get("language-server", {})
check(set(helix) <= {"language-server", "language"},
      f"languages.toml: unknown tables {sorted(set(helix) - {'language-server', 'language'})}")
for name, server in servers.items():
    check(set(server) <= HELIX_SERVER_KEYS,
          f"languages.toml: server {name}: unknown keys {sorted(set(server) - HELIX_SERVER_KEYS)}")
    check(server.get("command") == "ozmet-lsp-server",
          f"languages.toml: server {name} does not run ozmet-lsp-server")
    check(server.get("config", {}).get("compilationDatabases") == [DATABASE],
          f"languages.toml: server {name} does not name {DATABASE}")
languages = helix.get("language", [])
check(len(languages) == 1, "languages.toml: not one [[language]]")
for language in languages:
    check(set(language) <= HELIX_LANGUAGE_KEYS,
          f"languages.toml: unknown language keys {sorted(set(language) - HELIX_LANGUAGE_KEYS)}")
    for key in ("name", "scope", "file-types", "roots"):
        check(key in language, f"languages.toml: the language lacks {key}, which Helix requires")
    check(sorted(language.get("file-types", [])) == ["inc", "src"],
          "languages.toml: the language is not for .src and .inc files")
    check(language.get("language-servers") and
          all(name in servers for name in language["language-servers"]),
          "languages.toml: the language names a server that is not defined")

vscode = json.loads((EDITORS / "settings.json").read_text())
check(any(isinstance(value, dict) and value.get("compilationDatabases") == [DATABASE]
          for value in vscode.values()),
      f"settings.json: no initializationOptions naming {DATABASE}")

for setup in ("init.lua", "eglot.el"):
    check(f'"{DATABASE}"' in (EDITORS / setup).read_text().replace("'", '"'),
          f"{setup} does not name {DATABASE}")

for failure in failures:
    print(failure, file=sys.stderr)
print("editor setups:", "failed" if failures else "valid")
sys.exit(1 if failures else 0)

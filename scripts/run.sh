#!/usr/bin/env bash
# Installs what is missing, builds, and starts the MCP server on standard
# input and output, as an MCP client starts it. Arguments go to pagewright.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh >&2
scripts/build.sh >&2
exec build/pagewright "$@"

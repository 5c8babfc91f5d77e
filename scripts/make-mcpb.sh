#!/usr/bin/env bash
# Makes the MCP Bundle beside the Windows zip,
# build-windows/packages/pagewright-<version>-windows-x86_64.mcpb, from the
# builds in build/ (whose pagewright gives the version and the tools) and
# build-windows/ (pagewright.exe, its licence and notices); the packer comes
# from packaging/mcpb/'s lock file. Prints the bundle's path.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f packaging/mcpb/node_modules/.package-lock.json ] \
   || [ packaging/mcpb/package-lock.json -nt packaging/mcpb/node_modules/.package-lock.json ]; then
  (cd packaging/mcpb && npm ci --ignore-scripts --no-audit --no-fund --silent)
fi
version=$(build/pagewright --version | sed -n 's/^pagewright version //p')
mkdir -p build-windows/packages
node packaging/mcpb-bundle.mjs build/pagewright build-windows "build-windows/packages/pagewright-$version-windows-x86_64.mcpb"

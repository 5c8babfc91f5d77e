#!/usr/bin/env bash
# Checks the commit convention of CONTRIBUTING.md on every commit made since
# it was first checked: a subject of at most 72 characters, then a blank line
# and a body. Merge commits are git's own and are not checked. Commits before
# the base below were made before the check existed and are left as they are.
#
#   scripts/check-commits.sh
set -euo pipefail
cd "$(dirname "$0")/.."
base=43542a4ec76ef01d3637298a76382232d2e2a7c5
if ! git cat-file -e "$base^{commit}" 2>/dev/null; then
  echo "== commits: no history to check here (a copy without git, or a shallow clone)"
  exit 0
fi
bad=0
while read -r commit; do
  subject=$(git log -1 --format=%s "$commit")
  body=$(git log -1 --format=%b "$commit")
  if [ "${#subject}" -gt 72 ]; then
    echo "!! ${commit:0:12}: the subject has ${#subject} characters, over 72: $subject"
    bad=1
  fi
  if [ -z "${body//[[:space:]]/}" ]; then
    echo "!! ${commit:0:12}: no body says why: $subject"
    bad=1
  fi
done < <(git rev-list --no-merges "$base..HEAD")
if [ "$bad" -ne 0 ]; then
  echo "!! commits break the convention in CONTRIBUTING.md (Commits)"
  exit 1
fi
echo "== commits: $(git rev-list --no-merges --count "$base..HEAD") since the convention is checked follow it"

#!/usr/bin/env python3
"""Writes a C++ source holding the built page: every file of the page's dist folder, compressed with
the brotli command (window 22), with its path and media type. Usage: embed_page.py DIST OUT.cpp"""
import os
import subprocess
import sys

TYPES = {
    '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml',
    '.png': 'image/png', '.ico': 'image/x-icon', '.json': 'application/json', '.woff2': 'font/woff2',
}


def main() -> int:
    dist, out = sys.argv[1], sys.argv[2]
    files = []
    for root, _, names in os.walk(dist):
        for name in sorted(names):
            full = os.path.join(root, name)
            files.append(('/' + os.path.relpath(full, dist).replace(os.sep, '/'), full))
    files.sort()
    lines = ['// Generated from the built page; do not edit.', '#include "platform/gtk/page_assets.h"', '',
             'namespace ravelbox::gtk {', 'namespace {']
    table = []
    for i, (path, full) in enumerate(files):
        raw = open(full, 'rb').read()
        packed = subprocess.run(['brotli', '-c', '-q', '11', '-w', '22', full], check=True, capture_output=True).stdout
        body = ','.join(str(b) for b in packed)
        lines.append(f'const unsigned char kData{i}[] = {{{body}}};')
        mime = TYPES.get(os.path.splitext(path)[1], 'application/octet-stream')
        table.append(f'    {{"{path}", "{mime}", {{kData{i}, sizeof kData{i}}}, {len(raw)}}},')
    lines += ['}  // namespace', '', 'const std::vector<PageAsset>& page_assets() {',
              '  static const std::vector<PageAsset> assets = {']
    lines += table
    lines += ['  };', '  return assets;', '}', '', '}  // namespace ravelbox::gtk', '']
    tmp = out + '.tmp'
    with open(tmp, 'w') as f:
        f.write('\n'.join(lines))
    os.replace(tmp, out)
    return 0


if __name__ == '__main__':
    sys.exit(main())

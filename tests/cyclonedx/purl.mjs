#!/usr/bin/env node
// Read package URLs with the package-url project's own library (packageurl-js), so that the bill's
// checks take each purl as that project reads it rather than as the release writes it.
//
// Usage: node purl.mjs [--prefix DIR] [PURL...]
//   --prefix DIR  the folder given to `npm ci --prefix DIR` (holding node_modules);
//                 default: this script's folder. NODE_PATH is honoured as well.
//   PURL...       the package URLs; with none, one a line on standard input.
// Prints a line of JSON for each, in order: {"purl", "type", "namespace", "name", "version",
// "qualifiers", "subpath"}, null where the purl has none, or {"purl", "error"} where the library
// refuses it.
// Exit status: 0 every purl read, 1 one refused at least, 2 usage error or the library missing.
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { resolve } from 'node:path'

const fail = (code, msg) => { console.error(`purl.mjs: ${msg}`); process.exit(code) }

const args = process.argv.slice(2)
let base = import.meta.url
if (args[0] === '--prefix') {
  if (args.length < 2) fail(2, 'usage: node purl.mjs [--prefix DIR] [PURL...]')
  base = resolve(args.splice(0, 2)[1], 'package.json')
}

// CommonJS resolution from `base`: finds DIR/node_modules (or NODE_PATH), which ESM `import` would not.
const require = createRequire(base)
let PackageURL
try {
  ({ PackageURL } = require('packageurl-js'))
} catch (e) {
  fail(2, `cannot load packageurl-js (run \`npm ci\` first): ${e.message.split('\n')[0]}`)
}

const purls = args.length ? args : readFileSync(0, 'utf8').split('\n').filter((line) => line !== '')
let refused = 0
for (const purl of purls) {
  let read
  try {
    const { type, namespace, name, version, qualifiers, subpath } = PackageURL.fromString(purl)
    read = {
      purl,
      type,
      namespace: namespace ?? null,
      name,
      version: version ?? null,
      qualifiers: qualifiers ? { ...qualifiers } : null,
      subpath: subpath ?? null
    }
  } catch (e) {
    refused += 1
    read = { purl, error: e.message }
  }
  console.log(JSON.stringify(read))
}
process.exit(refused ? 1 : 0)

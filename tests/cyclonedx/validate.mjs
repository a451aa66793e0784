#!/usr/bin/env node
// Validate a CycloneDX JSON document with the CycloneDX project's own library
// (@cyclonedx/cyclonedx-library), against the schema of the document's specVersion.
//
// Usage: node validate.mjs [--prefix DIR] FILE
//   --prefix DIR  the folder given to `npm ci --prefix DIR` (holding node_modules);
//                 default: this script's folder. NODE_PATH is honoured as well.
// Exit status: 0 valid, 1 invalid (errors printed as JSON on stdout),
//              2 could not validate: usage error, unreadable file, unsupported specVersion,
//                missing (optional) dependency.
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { resolve } from 'node:path'

const fail = (code, msg) => { console.error(`validate.mjs: ${msg}`); process.exit(code) }

const args = process.argv.slice(2)
let base = import.meta.url
if (args[0] === '--prefix' && args.length === 3) base = resolve(args.splice(0, 2)[1], 'package.json')
if (args.length !== 1 || args[0].startsWith('-')) fail(2, 'usage: node validate.mjs [--prefix DIR] FILE')
const file = args[0]

// CommonJS resolution from `base`: finds DIR/node_modules (or NODE_PATH), which ESM `import` would not.
const require = createRequire(base)
let CDX, libVersion
try {
  CDX = require('@cyclonedx/cyclonedx-library')
  libVersion = require('@cyclonedx/cyclonedx-library/package.json').version
} catch (e) {
  fail(2, `cannot load @cyclonedx/cyclonedx-library (run \`npm ci\` first): ${e.message.split('\n')[0]}`)
}

let text, doc
try { text = readFileSync(file, 'utf8') } catch (e) { fail(2, `cannot read ${file}: ${e.message}`) }
try { doc = JSON.parse(text) } catch (e) {
  console.log(JSON.stringify([{ message: `not JSON: ${e.message}` }], null, 2))
  fail(1, `${file}: invalid`)
}

const version = doc?.specVersion
if (typeof version !== 'string') {
  console.log(JSON.stringify([{ instancePath: '/specVersion', message: 'must be a string naming the CycloneDX version' }], null, 2))
  fail(1, `${file}: invalid`)
}

let errors
try {
  errors = await new CDX.Validation.JsonStrictValidator(version).validate(text) // null when valid
} catch (e) {
  if (e instanceof CDX.Validation.MissingOptionalDependencyError) fail(2, e.message)
  // A version the library has no JSON schema for, or does not know at all.
  if (e instanceof CDX.Validation.NotImplementedError) fail(2, `no JSON schema for CycloneDX ${version}`)
  fail(2, e.stack)
}
if (errors === null) {
  console.log(`${file}: valid CycloneDX ${version} JSON (@cyclonedx/cyclonedx-library ${libVersion})`)
} else {
  console.log(JSON.stringify(errors, null, 2))
  fail(1, `${file}: invalid CycloneDX ${version} JSON, ${errors.length} error(s)`)
}

#!/usr/bin/env node
// Reads a package manager's manifest as that manager's client would and validates it against the
// manager's JSON Schema (schemas/, copied from each project: see schemas/SOURCES).
//
// Usage: node validate.mjs [--prefix DIR] SCHEMA FILE
//   --prefix DIR  the folder given to `npm ci --prefix DIR` (holding node_modules);
//                 default: this script's folder.
//   FILE          JSON where its name ends in .json, read as JSON alone (Scoop's client reads
//                 JSON); else YAML, which must read the same as YAML 1.1 and as YAML 1.2, with no
//                 error or warning, no key twice.
// Prints one JSON object: {"document": what FILE holds, or null where it cannot be read,
// "errors": [...]}. Exit status: 0 valid, 1 invalid, 2 could not validate (usage, an unreadable
// schema or file, a missing dependency).
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { resolve } from 'node:path'

const fail = (msg) => { console.error(`validate.mjs: ${msg}`); process.exit(2) }

const args = process.argv.slice(2)
let base = import.meta.url
if (args[0] === '--prefix' && args.length === 4) base = resolve(args.splice(0, 2)[1], 'package.json')
if (args.length !== 2 || args.some((a) => a.startsWith('-'))) fail('usage: node validate.mjs [--prefix DIR] SCHEMA FILE')
const [schemaFile, file] = args

// CommonJS resolution from `base`: finds DIR/node_modules, which ESM `import` would not.
const require = createRequire(base)
let Ajv, addFormats, YAML
try {
  Ajv = require('ajv').default
  addFormats = require('ajv-formats').default
  YAML = require('yaml')
} catch (e) {
  fail(`cannot load ajv, ajv-formats and yaml (run \`npm ci\` first): ${e.message.split('\n')[0]}`)
}

let schema, text
try { schema = JSON.parse(readFileSync(schemaFile, 'utf8')) } catch (e) { fail(`cannot read the schema ${schemaFile}: ${e.message}`) }
try { text = readFileSync(file, 'utf8') } catch (e) { fail(`cannot read ${file}: ${e.message}`) }

const done = (document, errors) => {
  console.log(JSON.stringify({ document, errors }, null, 2))
  process.exit(errors.length ? 1 : 0)
}

function readYaml (version) {
  const doc = YAML.parseDocument(text, { version, uniqueKeys: true, prettyErrors: false })
  const problems = [...doc.errors, ...doc.warnings].map((e) => ({ message: `YAML ${version}: ${e.message}` }))
  return { value: problems.length ? null : doc.toJS(), problems }
}

let document
if (file.endsWith('.json')) {
  try { document = JSON.parse(text) } catch (e) { done(null, [{ message: `not JSON: ${e.message}` }]) }
} else {
  if (text.startsWith('\ufeff')) text = text.slice(1) // winget takes UTF-8 with or without a BOM
  const current = readYaml('1.2')
  const older = readYaml('1.1')
  if (current.problems.length || older.problems.length) done(current.value, [...current.problems, ...older.problems])
  // A plain scalar such as yes, 1.0 or 2024-01-01 reads as another type in one version than in
  // the other: the manifest must not depend on which YAML its reader implements.
  if (JSON.stringify(current.value) !== JSON.stringify(older.value)) {
    done(current.value, [{ message: `reads as ${JSON.stringify(older.value)} in YAML 1.1` }])
  }
  document = current.value
}

// Draft 7, as both projects write their schemas. winget's gives its return codes the format
// "long", a 64-bit integer, which ajv-formats does not define.
const ajv = new Ajv({ allErrors: true, strictTypes: false, allowUnionTypes: true })
addFormats(ajv)
ajv.addFormat('long', { type: 'number', validate: (n) => Number.isSafeInteger(n) })
let validate
try { validate = ajv.compile(schema) } catch (e) { fail(`cannot compile the schema ${schemaFile}: ${e.message}`) }
done(document, validate(document) ? [] : validate.errors)

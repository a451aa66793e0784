#!/usr/bin/env node
// Verify p8's provenance, a Sigstore bundle holding an in-toto statement in a DSSE envelope, with
// Sigstore's own verifier (@sigstore/verify), offline: the only trusted key is PUBLIC_KEY, named
// by the hint p8's release gives it (base64 of the SHA-256 of its DER), and no transparency log
// entry or timestamp is asked for, as the release has none.
//
// Usage: node verify.mjs [--prefix DIR] --key PUBLIC_KEY.pem BUNDLE
//   --prefix DIR  the folder given to `npm ci --prefix DIR` (holding node_modules);
//                 default: this script's folder. NODE_PATH is honoured as well.
// Exit status: 0 verified (the statement printed as JSON on stdout), 1 refused (the verifier's
//              reason on stderr), 2 could not verify: usage error, unreadable file, a key that is
//              no public key, missing library.
import { createHash, createPublicKey } from 'node:crypto'
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { resolve } from 'node:path'

const fail = (code, msg) => { console.error(`verify.mjs: ${msg}`); process.exit(code) }
const usage = 'usage: node verify.mjs [--prefix DIR] --key PUBLIC_KEY.pem BUNDLE'

const args = process.argv.slice(2)
let base = import.meta.url
if (args[0] === '--prefix' && args.length === 5) base = resolve(args.splice(0, 2)[1], 'package.json')
if (args.length !== 3 || args[0] !== '--key' || args[2].startsWith('-')) fail(2, usage)
const [, keyFile, file] = args

// CommonJS resolution from `base`: finds DIR/node_modules (or NODE_PATH), which ESM `import` would not.
const require = createRequire(base)
let sigstore, bundles
try {
  sigstore = require('@sigstore/verify')
  bundles = require('@sigstore/bundle')
} catch (e) {
  fail(2, `cannot load @sigstore/verify (run \`npm ci\` first): ${e.message.split('\n')[0]}`)
}

const read = (path) => { try { return readFileSync(path) } catch (e) { fail(2, `cannot read ${path}: ${e.message}`) } }
let key
try { key = createPublicKey(read(keyFile)) } catch (e) { fail(2, `${keyFile} is no public key: ${e.message}`) }
const der = key.export({ type: 'spki', format: 'der' })
const hint = createHash('sha256').update(der).digest('base64')

// A trust root of no authority, log or timestamp service; the key, by its hint, is all it trusts.
const noServices = { certificateAuthorities: [], timestampAuthorities: [], tlogs: [], ctlogs: [] }
const trust = sigstore.toTrustMaterial(noServices, { [hint]: { rawBytes: der } })
const verifier = new sigstore.Verifier(trust, { tlogThreshold: 0, ctlogThreshold: 0, tsaThreshold: 0 })

const text = read(file).toString('utf8')
let envelope
try {
  const bundle = bundles.bundleFromJSON(JSON.parse(text))
  verifier.verify(sigstore.toSignedEntity(bundle))
  if (bundle.content.$case !== 'dsseEnvelope') throw new Error('it signs no DSSE envelope')
  envelope = bundle.content.dsseEnvelope
  if (envelope.payloadType !== 'application/vnd.in-toto+json') {
    throw new Error(`its payload is ${envelope.payloadType}, not an in-toto statement`)
  }
  console.log(JSON.stringify(JSON.parse(envelope.payload.toString('utf8')), null, 2))
} catch (e) {
  const reason = e.code ? `${e.code}: ${e.message}` : e.message
  fail(1, `${file}: refused: ${reason}${e.fields ? ` (${e.fields.join(', ')})` : ''}`)
}

'use strict';
// Validates glTF / GLB files with the pinned glTF validator.
// Usage: node validate_gltf.js FILE...
// Prints one summary line per file and every error; exits 1 when any file has errors, 2 on misuse.
const fs = require('fs');
const path = require('path');

let validator;
try {
  validator = require('gltf-validator');
} catch (e) {
  console.error('glTF validator not installed in ' + __dirname + ' (run scripts/setup): ' + e.message);
  process.exit(2);
}

async function validateFile(file) {
  const bytes = new Uint8Array(fs.readFileSync(file));
  const report = await validator.validateBytes(bytes, {
    uri: path.basename(file),
    maxIssues: 0,
    externalResourceFunction: (uri) =>
      new Promise((resolve, reject) => {
        const target = path.resolve(path.dirname(file), decodeURIComponent(uri));
        fs.readFile(target, (err, data) => (err ? reject(err.toString()) : resolve(new Uint8Array(data))));
      }),
  });
  const issues = report.issues;
  console.log(`${file}: ${issues.numErrors} errors, ${issues.numWarnings} warnings, ${issues.numInfos} infos`);
  for (const m of issues.messages) {
    if (m.severity <= 1) console.log(`  ${m.severity === 0 ? 'error' : 'warning'} ${m.code} ${m.pointer || ''}: ${m.message}`);
  }
  return issues.numErrors;
}

async function main() {
  const files = process.argv.slice(2);
  if (files.length === 0) {
    console.error('usage: node validate_gltf.js FILE...');
    process.exit(2);
  }
  let errors = 0;
  for (const f of files) errors += await validateFile(f);
  process.exit(errors > 0 ? 1 : 0);
}

main().catch((e) => {
  console.error('validation failed: ' + e);
  process.exit(2);
});

// Adds up the JUnit XML files that the suites wrote and prints, last, the
// line "N passed, N failed". A suite that exited non-zero without reporting
// a failed case, or that reported nothing at all, counts as one failure, so
// that a crash can never pass for success.
import { readdirSync, readFileSync, statSync, existsSync } from 'node:fs';
import { join } from 'node:path';

const root = process.argv[2];
let passed = 0;
let failed = 0;
const failures = [];

function xmlFiles(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) out.push(...xmlFiles(path));
    else if (name.endsWith('.xml')) out.push(path);
  }
  return out;
}

function attr(tag, name) {
  const m = tag.match(new RegExp(`\\s${name}="([^"]*)"`));
  return m ? m[1] : undefined;
}

for (const suite of readdirSync(root).sort()) {
  const dir = join(root, suite);
  if (!statSync(dir).isDirectory()) continue;
  const exitFile = join(dir, '.exit');
  const exit = existsSync(exitFile) ? Number(readFileSync(exitFile, 'utf8').trim()) : 1;
  let cases = 0;
  let suiteFailed = 0;
  for (const file of xmlFiles(dir)) {
    const xml = readFileSync(file, 'utf8');
    const re = /<testcase\b([^>]*?)(\/>|>([\s\S]*?)<\/testcase>)/g;
    for (let m; (m = re.exec(xml)); ) {
      const head = m[1];
      const body = m[3] ?? '';
      const status = attr(head, 'status');
      const result = attr(head, 'result');
      if (/<skipped\b/.test(body) || status === 'notrun' || status === 'disabled' || result === 'skipped') continue;
      cases += 1;
      if (/<(failure|error)\b/.test(body) || status === 'fail') {
        suiteFailed += 1;
        failures.push(`${suite}: ${attr(head, 'classname') ?? ''} ${attr(head, 'name') ?? ''}`.trim());
      }
    }
  }
  if (exit !== 0 && suiteFailed === 0) {
    suiteFailed = 1;
    cases += 1;
    failures.push(`${suite}: exited with status ${exit}`);
  } else if (cases === 0) {
    suiteFailed = 1;
    cases = 1;
    failures.push(`${suite}: reported no test results`);
  }
  passed += cases - suiteFailed;
  failed += suiteFailed;
}

if (failures.length) {
  console.log('\nFailed:');
  for (const f of failures) console.log(`  ${f}`);
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);

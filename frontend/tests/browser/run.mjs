// Runs the browser tests on the built page (build it first: npm run build).
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));
const result = spawnSync(process.execPath, ['--test', `${here}page.test.mjs`, `${here}views.test.mjs`, `${here}layout.test.mjs`], { stdio: 'inherit' });
process.exit(result.status ?? 1);

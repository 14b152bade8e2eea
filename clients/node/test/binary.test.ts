import assert from 'node:assert/strict';
import { chmodSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { BINARY_ENV, BINARY_NAME, packagedBinaryPath, resolveBinary } from '../src/binary.js';
import { CaptureError } from '../src/errors.js';
import { temporaryFolder } from './support.js';

function folderWithBinary(executable = true): string {
  const folder = temporaryFolder('vellumor-bin-');
  writeFileSync(join(folder, BINARY_NAME), '#!/bin/sh\n');
  chmodSync(join(folder, BINARY_NAME), executable ? 0o755 : 0o644);
  return folder;
}

test('the binary is looked for in order: explicit path, environment variable, PATH', () => {
  const explicit = folderWithBinary();
  const fromEnv = folderWithBinary();
  const onPath = folderWithBinary();
  const notExecutable = folderWithBinary(false);
  const env = { [BINARY_ENV]: join(fromEnv, BINARY_NAME), PATH: `${notExecutable}:${onPath}` };
  assert.equal(
    resolveBinary({ binaryPath: join(explicit, BINARY_NAME), env }),
    join(explicit, BINARY_NAME),
  );
  assert.equal(resolveBinary({ env }), join(fromEnv, BINARY_NAME));
  assert.equal(resolveBinary({ env: { PATH: env.PATH } }), join(onPath, BINARY_NAME));
});

test('a path the host chose is never replaced by another binary', () => {
  const onPath = folderWithBinary();
  for (const lookup of [
    { binaryPath: '/nonexistent/vellumor', env: { PATH: onPath } },
    { env: { [BINARY_ENV]: '/nonexistent/vellumor', PATH: onPath } },
  ]) {
    assert.throws(
      () => resolveBinary(lookup),
      (error: CaptureError) => {
        assert.equal(error.code, 'BINARY_NOT_FOUND');
        assert.match(error.message, /\/nonexistent\/vellumor \(not an executable file\)/);
        return true;
      },
    );
  }
});

test('when nothing is found, the error names every place that was tried', () => {
  const empty = temporaryFolder('vellumor-empty-');
  assert.throws(
    () => resolveBinary({ env: { PATH: empty } }),
    (error: CaptureError) => {
      assert.equal(error.code, 'BINARY_NOT_FOUND');
      for (const place of [
        'binaryPath (not given)',
        `${BINARY_ENV} (not set)`,
        packagedBinaryPath,
        `PATH (${empty})`,
      ]) {
        assert.ok(error.message.includes(place), `${error.message} names ${place}`);
      }
      return true;
    },
  );
});

// Where the tool's executable is looked for.

import { accessSync, constants, statSync } from 'node:fs';
import { delimiter, isAbsolute, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { CaptureError } from './errors.js';

export const BINARY_NAME = 'vellumor-audio-capture';

/** Environment variable naming the executable, for hosts that cannot pass `binaryPath`. */
export const BINARY_ENV = 'VELLUMOR_AUDIO_CAPTURE_BINARY';

/** Where a host bundles the executable with this package: its `bin/` folder. */
export const packagedBinaryPath = fileURLToPath(
  new URL(`../../bin/${BINARY_NAME}`, import.meta.url),
);

export interface BinaryLookup {
  /** An explicit path: used as given, never replaced by another binary. */
  binaryPath?: string;
  /** The environment to read the variable and PATH from (default: this process's). */
  env?: NodeJS.ProcessEnv;
}

function isExecutableFile(path: string): boolean {
  try {
    accessSync(path, constants.X_OK);
    return statSync(path).isFile();
  } catch {
    return false;
  }
}

function notFound(tried: string[]): CaptureError {
  return new CaptureError(
    'BINARY_NOT_FOUND',
    `${BINARY_NAME} was not found; tried: ${tried.join('; ')}`,
  );
}

// A path the host chose is final: a wrong one is an error, not a reason to run another binary.
function chosen(path: string, origin: string): string {
  const absolute = resolve(path);
  if (isExecutableFile(absolute)) return absolute;
  throw notFound([`${origin} ${absolute} (not an executable file)`]);
}

/**
 * Finds the executable: the explicit path, then the environment variable, then the package's own
 * `bin/` folder, then each folder of PATH. Throws a BINARY_NOT_FOUND CaptureError naming what was
 * tried.
 */
export function resolveBinary(lookup: BinaryLookup = {}): string {
  const env = lookup.env ?? process.env;
  if (lookup.binaryPath) return chosen(lookup.binaryPath, 'binaryPath');
  const fromEnv = env[BINARY_ENV];
  if (fromEnv) return chosen(fromEnv, BINARY_ENV);

  const tried = [`binaryPath (not given)`, `${BINARY_ENV} (not set)`];
  if (isExecutableFile(packagedBinaryPath)) return packagedBinaryPath;
  tried.push(`${packagedBinaryPath} (missing)`);

  const folders = (env.PATH ?? '').split(delimiter).filter((folder) => isAbsolute(folder));
  for (const folder of folders) {
    const candidate = join(folder, BINARY_NAME);
    if (isExecutableFile(candidate)) return candidate;
  }
  tried.push(`PATH (${folders.length ? folders.join(delimiter) : 'empty'})`);
  throw notFound(tried);
}

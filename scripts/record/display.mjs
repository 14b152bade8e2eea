// Where the record command's lines go. At a terminal, the control lines and the command's own
// lines scroll above one status line that is redrawn in place, and every line of the tool goes to
// a log file. Elsewhere, the tool's lines pass through as they come and no status line is drawn.

import { once } from "node:events";
import { createWriteStream } from "node:fs";

const clearLine = "\r\x1b[K";

export class TerminalDisplay {
  #terminal;
  #log;
  #status = "";

  constructor(terminal, logPath) {
    this.#terminal = terminal;
    this.#log = createWriteStream(logPath);
  }

  get columns() {
    return this.#terminal.columns;
  }

  toolLine(text, control) {
    this.#log.write(`${text}\n`);
    if (control) this.say(text);
  }

  say(text) {
    this.#terminal.write(`${clearLine}${text}\n${this.#status}`);
  }

  status(text) {
    this.#status = text;
    this.#terminal.write(`${clearLine}${text}`);
  }

  async close() {
    this.status("");
    this.#log.end();
    await once(this.#log, "close");
  }
}

export class PassThroughDisplay {
  #stream;

  constructor(stream) {
    this.#stream = stream;
  }

  get columns() {
    return undefined;
  }

  toolLine(text) {
    this.say(text);
  }

  say(text) {
    this.#stream.write(`${text}\n`);
  }

  status() {}

  async close() {}
}

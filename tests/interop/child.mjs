// A quarn child for the interoperability suites: a temporary home folder
// with every store in it, the child's environment without the developer's
// set-up, and an SDK client connected to `quarn mcp serve`.
import { mkdtempSync, rmSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

export const quarn = process.env.QUARN_BINARY;
if (!quarn) throw new Error("QUARN_BINARY must name the quarn executable");

// A temporary folder holding home, config, cache and data; remove() ends it.
export function tempHome() {
  const root = mkdtempSync(join(tmpdir(), "quarn-interop-"));
  for (const d of ["home", "config", "cache", "data"]) mkdirSync(join(root, d));
  return { root, remove: () => rmSync(root, { recursive: true, force: true }) };
}

// The environment of a quarn child living in home: nothing of the
// developer's set-up.
export function quarnEnv(home, extra = {}) {
  const e = {
    PATH: process.env.PATH,
    HOME: join(home.root, "home"),
    XDG_CONFIG_HOME: join(home.root, "config"),
    XDG_CACHE_HOME: join(home.root, "cache"),
    XDG_DATA_HOME: join(home.root, "data"),
    QUARN_NO_UPDATE_NOTIFIER: "1",
  };
  return { ...e, ...extra };
}

// An SDK client connected to `quarn mcp serve` in home, with the child's
// standard error collected.
export async function connectQuarn(home, extraEnv) {
  const transport = new StdioClientTransport({
    command: quarn,
    args: ["mcp", "serve"],
    env: quarnEnv(home, extraEnv),
    stderr: "pipe",
  });
  let stderr = "";
  transport.stderr.on("data", (d) => (stderr += d));
  const client = new Client({ name: "quarn-interop", version: "1.0.0" });
  await client.connect(transport);
  return { client, stderr: () => stderr };
}

// Builds the page into dist/: the bundled script (app.js), index.html, the stylesheet
// (app.css) and the icon. The shell compiles every file of dist/ into the program; keep these
// names flat.
//
// Several builds may run at once in one working tree (different build folders), and the shell
// embeds dist/ while another build may be writing it: every file is therefore replaced
// atomically (temporary file + rename) and dist/ is never emptied first.
import { build } from "esbuild";
import { mkdir, readdir, readFile, rename, rm, writeFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = dirname(fileURLToPath(import.meta.url));
const out = join(root, "dist");

const bundle = await build({
  entryPoints: [join(root, "src/main.ts")],
  bundle: true,
  write: false,
  format: "esm",
  target: ["es2020", "chrome90", "safari14"],
  minify: process.env.PAGE_MINIFY !== "0",
  legalComments: "none",
  logLevel: "warning",
});

// app.css first (the colour schemes and shared controls), then each area's sheet by name.
async function stylesheet() {
  const names = (await readdir(join(root, "styles"))).filter((n) => n.endsWith(".css") && n !== "app.css").sort();
  const parts = [await readFile(join(root, "styles/app.css"), "utf8")];
  for (const name of names) parts.push(await readFile(join(root, "styles", name), "utf8"));
  return parts.join("\n");
}

const files = {
  "app.js": bundle.outputFiles[0].contents,
  "index.html": await readFile(join(root, "index.html")),
  "app.css": await stylesheet(),
  "icon.svg": await readFile(join(root, "icon.svg")),
};

// Temporary files live beside dist/, not in it, so that the embedding never sees one.
const staging = join(root, `.dist-${process.pid}`);
await mkdir(out, { recursive: true });
await mkdir(staging, { recursive: true });
try {
  for (const [name, bytes] of Object.entries(files)) {
    await writeFile(join(staging, name), bytes);
    await rename(join(staging, name), join(out, name));
  }
} finally {
  await rm(staging, { recursive: true, force: true });
}
// Anything else in dist/ is left over from an older layout.
for (const entry of await readdir(out)) {
  if (!(entry in files)) await rm(join(out, entry), { recursive: true, force: true });
}
console.log(`page built into dist/ (${Object.keys(files).join(", ")})`);

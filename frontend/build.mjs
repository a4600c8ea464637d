// Builds the page into dist/: the bundled script (app.js), index.html, the stylesheet
// (app.css) and the icon. The shell compiles dist/ into the program; keep these names flat.
import { build } from "esbuild";
import { copyFile, mkdir, rm } from "node:fs/promises";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = dirname(fileURLToPath(import.meta.url));
const out = join(root, "dist");

await rm(out, { recursive: true, force: true });
await mkdir(out, { recursive: true });
await build({
  entryPoints: [join(root, "src/main.ts")],
  outfile: join(out, "app.js"),
  bundle: true,
  format: "esm",
  target: ["es2020", "safari14", "chrome90"],
  minify: true,
  sourcemap: false,
  legalComments: "none",
  logLevel: "warning",
});
await Promise.all([
  copyFile(join(root, "index.html"), join(out, "index.html")),
  copyFile(join(root, "styles/app.css"), join(out, "app.css")),
  copyFile(join(root, "icon.svg"), join(out, "icon.svg")),
]);
console.log("page built into dist/ (index.html, app.js, app.css, icon.svg)");

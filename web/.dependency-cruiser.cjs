// The front end's layering, checked by `npm test` and by ctest's qm_web_deps (with
// .dependency-cruiser.features.cjs, which looks for cycles between features).
//
// A feature is a folder under src/views/; its index.ts is all that the rest of the window sees
// of it. main/ is the application root: it may import any feature's index, and the views reach
// main/ only through main/hooks.ts. ui/ (shared pieces of interface) and shared/ (the bridge,
// types and helpers) stand below everything and know no feature and no store. The capture bar's
// page has none of the main window's stores or views.
const FEATURE = "^src/views/[^/]+/";

module.exports = {
  forbidden: [
    {
      name: "no-cycle-through-main",
      comment: "A module of main/ and a view that import each other, directly or through others.",
      severity: "error",
      from: { path: "^src/" },
      to: { circular: true, via: { path: "^src/main/" } },
    },
    {
      name: "no-deep-import-between-features",
      comment: "A feature uses another feature only through that feature's index.ts.",
      severity: "error",
      from: { path: "^src/views/([^/]+)/" },
      to: { path: FEATURE, pathNot: ["^src/views/$1/", `${FEATURE}index\\.ts$`] },
    },
    {
      name: "no-deep-import-into-feature",
      comment: "main/ and the Working view use a feature only through its index.ts.",
      severity: "error",
      from: { pathNot: FEATURE },
      to: { path: FEATURE, pathNot: `${FEATURE}index\\.ts$` },
    },
    {
      name: "views-reach-main-through-hooks",
      comment: "Views use the application root's stores and actions only through main/hooks.ts.",
      severity: "error",
      from: { path: "^src/views/" },
      to: { path: "^src/main/", pathNot: "^src/main/hooks\\.ts$" },
    },
    {
      name: "hooks-reach-no-view",
      comment: "What main/hooks.ts gives must not depend on a view, or the root and the views would form a cycle.",
      severity: "error",
      from: { path: "^src/main/hooks\\.ts$" },
      to: { path: "^src/views/", reachable: true },
    },
    {
      name: "no-feature-imports-the-working-view",
      comment: "The Working view composes the features; they do not use it.",
      severity: "error",
      from: { path: FEATURE },
      to: { path: "^src/views/[^/]+\\.tsx?$" },
    },
    {
      name: "ui-and-shared-stand-below",
      comment: "ui/ and shared/ import no feature, no main/ and nothing of the capture bar.",
      severity: "error",
      from: { path: "^src/(ui|shared)/" },
      to: { path: "^src/(views|main|capture)/" },
    },
    {
      name: "capture-bar-on-its-own",
      comment: "The capture bar's page shares only ui/ and shared/ with the main window.",
      severity: "error",
      from: { path: "^src/capture/" },
      to: { path: "^src/(views|main)/" },
    },
  ],
  options: {
    includeOnly: "^src/",
    tsPreCompilationDeps: true,
    tsConfig: { fileName: "tsconfig.json" },
    enhancedResolveOptions: { extensions: [".ts", ".tsx", ".js"] },
  },
};

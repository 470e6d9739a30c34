// Cycles between features, through any of their files. Checked on the features alone: the
// application root imports every feature and the features use its hooks, which is the one
// cycle of folders the layering allows (the hooks reach no view; .dependency-cruiser.cjs checks
// that).
module.exports = {
  forbidden: [
    {
      name: "no-feature-cycle",
      comment: "Two features that depend on each other, directly or through other features.",
      severity: "error",
      scope: "folder",
      from: { path: "^src/views/[^/]+$" },
      to: { path: "^src/views/[^/]+$", circular: true },
    },
  ],
  options: {
    includeOnly: "^src/views/[^/]+/",
    tsPreCompilationDeps: true,
    tsConfig: { fileName: "tsconfig.json" },
    enhancedResolveOptions: { extensions: [".ts", ".tsx", ".js"] },
  },
};

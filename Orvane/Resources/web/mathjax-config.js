// Settings of the formula page's typesetter, read before it loads. The page
// typesets on request only, draws glyphs as self-contained SVG (no fonts to
// fetch), and leaves out every TeX package that could load code or put
// links, classes, ids or styles of the formula's choosing into the page
// (\href, \class, \cssId, \style, \require and on-demand loading).
window.MathJax = {
  loader: { load: [] },
  startup: { typeset: false },
  tex: {
    packages: { "[-]": ["html", "require", "autoload"] },
    inlineMath: [["\\(", "\\)"]],
    displayMath: [["$$", "$$"], ["\\[", "\\]"]]
  },
  svg: { fontCache: "local" },
  options: { enableMenu: false, enableEnrichment: false }
};

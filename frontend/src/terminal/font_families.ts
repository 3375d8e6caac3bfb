// The five further monospace families a terminal may be set to, weight 400,
// each Unicode subset a face of its own that loads only once text needs it.
// The build gives their faces a style sheet of their own, which the page
// links beside its own.
import '@fontsource/cascadia-code/400.css';
import '@fontsource/fira-code/400.css';
import '@fontsource/geist-mono/400.css';
import '@fontsource/ibm-plex-mono/400.css';
import '@fontsource/source-code-pro/400.css';

// The page's one style sheet: the design system's classic theme (both schemes),
// the shipped fonts, then the own tokens, global rules and shared classes.
import '@siemens/ix/dist/siemens-ix/siemens-ix.css';
// The shipped Chinese faces are not here: they load before the first render only
// where the system has no Chinese font (systemFonts.ts). Their ranges are all CJK,
// so Latin text stays Inter whichever is declared first.
import '@fontsource/inter/400.css';
import '@fontsource/inter/500.css';
import '@fontsource/inter/600.css';
import '@fontsource/inter/700.css';
import '@fontsource/jetbrains-mono/400.css';
import '@fontsource/jetbrains-mono/500.css';
import './tokens.css';
import './base.css';
import './utilities.css';
import './auth.css';

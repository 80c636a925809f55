// The page's one style sheet: the design system's classic theme (both schemes),
// the shipped fonts, then the own tokens, global rules and shared classes.
import '@siemens/ix/dist/siemens-ix/siemens-ix.css';
// The Chinese font first: where its faces and Inter's cover the same characters,
// the face declared later wins, and Latin text should be Inter.
import '@fontsource/noto-sans-sc/400.css';
import '@fontsource/noto-sans-sc/700.css';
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

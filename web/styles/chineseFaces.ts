// The shipped Chinese faces (Noto Sans SC, weights 400 and 700, one face per
// Unicode subset), loaded only where the system draws no Chinese of its own.
import '@fontsource/noto-sans-sc/400.css';
import '@fontsource/noto-sans-sc/700.css';

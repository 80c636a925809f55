// What the viewer harness page offers its specs.
interface Window {
  /** Fetches the file and shows it in a new viewer of that kind, replacing the one shown. */
  openViewer(kind: 'step' | 'dxf', url: string): Promise<void>;
  closeViewer(): void;
}

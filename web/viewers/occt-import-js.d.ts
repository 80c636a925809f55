declare module 'occt-import-js' {
  const occtimportjs: (options?: object) => Promise<unknown>;
  export default occtimportjs;
}

import type { zhCN } from './zh-CN';

/** Same nesting as the given table, every text widened to `string`. */
type Texts<T> = { readonly [K in keyof T]: T[K] extends string ? string : Texts<T[K]> };

/**
 * The shape of one language's table. Chinese defines it; every other language is
 * declared with this type, so a missing, extra or misplaced key fails to compile.
 */
export type TranslationTable = Texts<typeof zhCN>;

type LeafPaths<T, Prefix extends string = ''> = {
  [K in keyof T & string]: T[K] extends string ? `${Prefix}${K}` : LeafPaths<T[K], `${Prefix}${K}.`>;
}[keyof T & string];

/** Every dotted key that names a text, e.g. `job.cancelConfirm` or `event.codes.timed_out`. */
export type TranslationKey = LeafPaths<TranslationTable>;

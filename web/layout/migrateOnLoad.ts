// Imported first by the entry script: its body runs before any other module
// of the page is evaluated, so the backend client (which reads its session at
// construction) and the persisted settings already see the migrated keys.
import { migrateStorageKeys } from './storageMigration';

migrateStorageKeys();

// The views and their addresses (the part of the page address after "#").
export interface ViewInfo {
  path: string;
  title: string;
}

export const VIEWS = [
  { path: '/', title: 'Home' },
  { path: '/transactions', title: 'Transactions' },
  { path: '/accounts', title: 'Accounts' },
  { path: '/import', title: 'Import' },
  { path: '/budget', title: 'Budget' },
  { path: '/debts', title: 'Debts' },
  { path: '/settings', title: 'Settings' },
] as const satisfies readonly ViewInfo[];

export type ViewPath = (typeof VIEWS)[number]['path'];

/** The view of a location hash; anything unknown is Home. */
export function viewOf(hash: string): ViewPath {
  const path = hash.replace(/^#/, '').replace(/\/+$/, '') || '/';
  return VIEWS.find((v) => v.path === path)?.path ?? '/';
}

export function href(path: ViewPath): string {
  return `#${path}`;
}

// The one client of Tillhaven's API. It alone knows the addresses, the session-token header and
// the answer envelope ({"ok": true, "data": ...} / {"ok": false, "error": "..."}); views call the
// typed methods below and get the data, or an ApiError carrying the server's message, or a
// NetworkError when the server did not answer at all.

// ---------------------------------------------------------------------------------------------
// Errors

/** The server answered and refused or failed: `message` is the server's own text. */
export class ApiError extends Error {
  readonly status: number;
  constructor(message: string, status: number) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
  }
}

/**
 * The server refused the session token: this page came from an earlier run of the server (every
 * start makes a new token) or was loaded without one. Only a reload of the page gets the current
 * token, so the message says that rather than the server's bare "Unauthorized".
 */
export class StaleTokenError extends ApiError {
  constructor() {
    super("This page was opened by an earlier run of Tillhaven's server: reload the page to carry on.", 403);
    this.name = 'StaleTokenError';
  }
}

const staleTokenListeners = new Set<() => void>();

/** Calls `listener` whenever a request is refused for its token; returns the unsubscribe. */
export function onStaleToken(listener: () => void): () => void {
  staleTokenListeners.add(listener);
  return () => staleTokenListeners.delete(listener);
}

/** No answer: the server is down, the connection broke, or the wait timed out. */
export class NetworkError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'NetworkError';
  }
}

// ---------------------------------------------------------------------------------------------
// Records, as the routes send them

export interface Health {
  ok: boolean;
  version: string;
  session_id: string;
  db_ok: boolean;
  platform: string;
}

export type FigureSource = 'user' | 'calculated' | 'statement' | null;

export interface Debt {
  id: number;
  name: string;
  begin_balance: number | null;
  current_balance: number | null;
  calculated_balance: number | null;
  balance_basis: 'bank' | 'activity' | null;
  linked_txn_count: number;
  linked_account_id: number | null;
  linked_account_name: string | null;
  debt_type: string;
  start_date: string | null;
  end_date: string | null;
  interest_rate: number | null;
  minimum_payment: number | null;
  due_day: number | null;
  credit_limit: number | null;
  is_active: boolean;
  paid_off_at: string | null;
  interest_rate_source: FigureSource;
  minimum_payment_source: FigureSource;
  statement_as_of: string | null;
}

/** The body of a debt create; figures left out are stored as 0, null ones as "not entered". */
export interface NewDebt {
  name: string;
  begin_balance?: number | null;
  current_balance?: number | null;
  interest_rate?: number | null;
  minimum_payment?: number | null;
  interest_rate_source?: 'user' | 'calculated';
  minimum_payment_source?: 'user' | 'calculated';
  due_day?: number | null;
  start_date?: string | null;
  end_date?: string | null;
  debt_type?: string;
}

export interface HistoryRow {
  month: string;
  balance: number | null;
  payment: number | null;
  min_payment: number | null;
  apr: number | null;
  interest_charged: number | null;
  statement_period_end: string | null;
}

export interface ClearedAt {
  month: number;
  frees_monthly: number;
  forgiven: boolean;
}

/** When every debt is paid under the current budget; `months` counts this month as month 1. */
export interface PayoffResult {
  months: number;
  total_interest: number;
  first_cleared_month: number | null;
  first_cleared_name: string | null;
  cleared_at: Record<string, ClearedAt>;
  undated_forgiveness: string[];
  covers_all_debt: boolean;
  conditional_on_certification: boolean;
}

export interface Acceleration {
  kind: string;
  label: string;
  detail: string;
  monthly: number;
  months_saved: number;
  interest_saved: number;
  requires_cut: boolean;
  items: unknown[];
}

export interface DoNothingNote {
  moves_nothing: boolean;
  interest_cost: number | null;
  free_from_months: number;
  optimal_order: {
    strategy: string;
    alternative: string;
    months_better: number;
    interest_better: number;
  } | null;
}

export interface Accelerations {
  base: PayoffResult | null;
  accelerations: Acceleration[];
  do_nothing: DoNothingNote | null;
  undated_forgiveness: string[];
  reason?: string;
}

/** A card as the payoff simulator takes it: the shown figures of one debt. */
export interface SimulateCard {
  id?: number;
  name: string;
  balance: number;
  rate: number;
  minimum: number;
}

export interface SimulateRequest {
  cards: SimulateCard[];
  budget: number;
  strategy: 'avalanche' | 'snowball';
  extra?: number;
  /** Ask for the total owed at the end of each month of the plan as well. */
  schedule?: boolean;
}

/** The simulator's answer for the page (camel-case keys); null result when minimums are not covered. */
export interface SimulateResult {
  result: {
    months: number;
    totalInterest: number;
    clearedAt: Record<string, ClearedAt>;
    undatedForgiveness: string[];
    conditionalOnCertification: boolean;
    /** Month-end totals owed, month 1 first, when the request asked for them. */
    schedule?: number[];
  } | null;
  reason?: string;
}

/** One way to hold the payoff date; `items` are candidates (name, monthly) or price rungs. */
export interface SolutionPath {
  kind: string;
  label: string;
  detail: string;
  closes: boolean;
  cost_months: number | null;
  requires_cut: boolean;
  reversible: boolean;
  frees_monthly: number | null;
  available_in_months: number | null;
  items: { name?: string; monthly?: number; months_delta?: number; price?: number; net_price?: number }[];
  amount: number | null;
}

export interface OneTimeHonestNo {
  gap_months: number;
  nearest_monthly: number | null;
  reachable: boolean;
  named_sources: { name: string; monthly: number }[];
  named_total: number | null;
}

export interface MonthlyHonestNo {
  unaffordable: true;
  max_payable_monthly: number | null;
  replaces_monthly: number;
  after_waiting: {
    name: string;
    available_in_months: number;
    frees_monthly: number;
    max_payable_monthly: number;
    enough: boolean;
  } | null;
}

export interface SaveFirstPlan {
  price: number;
  monthly: number | null;
  months_to_save: number | null;
  months_delta: number;
  interest_paying_cash: number;
}

export interface DecisionRequest {
  one_time_cost?: number;
  monthly_cost?: number;
  replaces_monthly?: number;
}

export interface DecisionImpact {
  base: PayoffResult | null;
  after: PayoffResult | null;
  months_delta: number | null;
  interest_delta: number | null;
  paths?: SolutionPath[];
  honest_no?: OneTimeHonestNo | null;
  save_first?: SaveFirstPlan | null;
  monthly?: {
    net_monthly: number;
    gap_months: number | null;
    paths: SolutionPath[];
    honest_no: MonthlyHonestNo | null;
    reason?: string;
  } | null;
  do_nothing?: DoNothingNote | null;
  offsetting_monthly?: number | null;
  undated_forgiveness: string[];
  covers_all_debt?: boolean;
  reason?: string;
}

export interface Account {
  id: number;
  name: string;
  type: string | null;
  institution: string | null;
  currency: string | null;
}

/** An account as the routes that create or edit one answer it: the record, without balances. */
export interface AccountRecord {
  id: number;
  name: string;
  type: string | null;
  institution: string;
  currency: string;
  is_active: boolean;
  sort_order: number | null;
  minimum_balance: number;
}

/** An account with its balance: the bank's last stated balance when the ledger carries one, else the activity. */
export interface AccountBalance extends AccountRecord {
  balance: number;
  balance_basis: 'bank' | 'bank_unordered' | 'activity';
  balance_as_of: string | null;
  activity_net: number;
  transaction_count: number;
  last_date: string | null;
  total_credits: number;
  total_debits: number;
  /** Set instead of the figures above when this one account could not be read. */
  error?: string;
}

export interface NewAccount {
  name: string;
  type?: string;
  institution?: string;
}

/** Running balances rebuilt from a balance the user states for a day. */
export interface Recalculation {
  updated: number;
  anchor_txn_id: number | null;
  final_balance: number;
}

export interface DeletedDebt {
  deleted: number;
  backup: string;
  balance_history: number;
  ledger_entries: number;
}

export interface Transaction {
  id: number;
  account_id: number | null;
  account: string;
  category_id: number | null;
  category: string;
  date: string | null;
  description: string | null;
  amount: number;
  type: 'debit' | 'credit' | string;
  cleared: boolean;
  memo: string | null;
  merchant: string;
  posted_date: string | null;
  source: string;
  check_number: string;
  linked_debt_entry_id: number | null;
}

/** The list's filters; empty ones are left out of the query. */
export interface TransactionFilter {
  account_id?: number | null;
  category?: string;
  from_date?: string;
  to_date?: string;
  search?: string;
  cleared?: boolean | null;
  page?: number;
  per_page?: number;
}

export interface TransactionPage {
  rows: Transaction[];
  total: number;
  page: number;
  perPage: number;
}

export interface Category {
  id: number;
  name: string;
  parent_id: number | null;
  is_enabled: boolean;
  type: string;
}

export interface BudgetItem {
  id: number;
  type: 'income' | 'expense' | string;
  name: string;
  amount: number;
  category: string;
}

export interface NewBudgetItem {
  type: 'income' | 'expense';
  name: string;
  amount: number;
  category?: string;
}

export interface PlanMonth {
  month_key: string;
  targets: Record<string, unknown>;
  actuals: Record<string, unknown>;
  is_complete: boolean;
  is_over: boolean;
  saved_amount: number;
  coach_note: string;
}

export interface BudgetPlan {
  id: number;
  goal_amount: number;
  goal_months: number;
  start_month: string;
  total_saved: number;
  streak_count: number;
  months: PlanMonth[];
}

export interface NewBudgetPlan {
  goal_amount: number;
  goal_months: number;
  start_month: string;
  months?: { month_key: string; targets?: Record<string, unknown> }[];
}

export interface CheckIn {
  month_key: string;
  actuals?: Record<string, unknown>;
  is_over?: boolean;
  saved_amount?: number;
  coach_note?: string;
  grace_period?: boolean;
}

export interface EngagementStreak {
  streak_days: number;
  active_today: boolean;
  budget_reviews_this_month: number;
}

export interface Prefs {
  monthlyBudget: number;
  savingsPct: number;
  debtMethod: string;
  proactiveDial: string;
  dfmActive: boolean;
  dfmSavingsCut: number;
  strategyStreak: number;
  paymentStreak: number;
}

export interface Bootstrap {
  incomes: { id: number; name: string; amount: number }[];
  expenses: { id: number; name: string; amount: number; cat: string }[];
  debts: Debt[];
  earnedAchievements: string[];
  bybItems: unknown[];
  netWorth: Record<string, number>;
  prefs: Prefs;
  settings: Record<string, string>;
}

/** One household fact: the question, the answers it takes, and the current answer (null: unanswered). */
export interface HouseholdFact {
  asks: string;
  values: string[];
  value: string | null;
}

export interface BackupLocation {
  path: string;
  is_custom: boolean;
  is_default: boolean;
}

export interface BackupFile {
  filename: string;
  size: number;
  modified: string;
}

export interface ExportResult {
  saved: boolean;
  path: string;
  filename: string;
  skipped?: unknown;
  warning?: string;
}

export interface AiStatus {
  enabled: boolean;
  provider: string;
  engine: 'off' | 'loading' | 'ready' | 'unavailable' | string;
  reason: string | null;
  message: string | null;
  model_file: string | null;
  ready: boolean;
  available: boolean;
  load_seconds: number | null;
}

export interface UpdateCheck {
  update_available: boolean;
  current: string;
  latest: string | null;
  url: string;
  notes: string;
  offline?: boolean;
}

/** One record of a bank file, as the parser normalized and categorized it. */
export interface ImportRecord {
  date: string;
  description: string;
  amount: number;
  type: 'debit' | 'credit' | string;
  category: string;
  raw_category: string;
  cleared: boolean;
  posted_date?: string;
  merchant?: string;
  running_balance?: number;
  check_number?: string;
  fitid?: string;
  source?: string;
  [key: string]: unknown;
}

export interface ImportPreview {
  bank: string;
  records: ImportRecord[];
  records_count: number;
  category_summary: Record<string, number>;
  sample_records: ImportRecord[];
  warnings: string[];
}

export interface ImportCommit {
  records: ImportRecord[];
  account_id?: number;
  account_name?: string;
}

export interface ImportResult {
  created: number;
  duplicates: number;
  errors: number;
  apr_alerts?: unknown[];
  balance_updates?: unknown[];
  history_written?: unknown[];
}

/** What the page hears of an upload as it goes. */
export interface UploadWatch {
  onProgress?: (sent: number, total: number) => void;
  onSent?: () => void;
  signal?: AbortSignal;
  timeoutMs?: number;
}

/** A bank file the Downloads watcher found, waiting for the page. */
export interface QueuedFile {
  filename: string;
  content: string;
  path: string;
}

// ---------------------------------------------------------------------------------------------
// Transport

export interface ClientOptions {
  /** The session token; read from the page (`window.QX_SESSION_TOKEN`) when left out. */
  token?: string;
  /** Prefix of every address, empty for the page's own origin. */
  baseUrl?: string;
  fetch?: typeof fetch;
  /** Milliseconds before a request without an answer counts as a network failure. */
  timeoutMs?: number;
}

type Method = 'GET' | 'POST' | 'PATCH' | 'DELETE';

interface RequestOptions {
  body?: unknown;
  /** A form upload (multipart); its boundary header is the browser's to write. */
  form?: FormData;
  timeoutMs?: number;
}

function pageToken(): string {
  const t = (globalThis as { QX_SESSION_TOKEN?: unknown }).QX_SESSION_TOKEN;
  return typeof t === 'string' ? t : '';
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** The message of a refusal or failure, from the envelope or from the frame's plain error bodies. */
function errorMessage(payload: unknown, status: number): string {
  if (isObject(payload) && typeof payload.error === 'string' && payload.error !== '') {
    return payload.error;
  }
  return `The server answered with status ${status}`;
}

/**
 * The error for a refused or failed answer. The frame refuses a token with a plain body
 * ({"error": "Unauthorized", "code": 403}); a route's own 403 (a path outside an allowed folder)
 * is an envelope with "ok": false and keeps its message.
 */
function failure(payload: unknown, status: number): ApiError {
  if (status === 403 && isObject(payload) && !('ok' in payload)) {
    for (const listener of [...staleTokenListeners]) listener();
    return new StaleTokenError();
  }
  return new ApiError(errorMessage(payload, status), status);
}

export function createClient(options: ClientOptions = {}) {
  const baseUrl = options.baseUrl ?? '';
  const doFetch = options.fetch ?? globalThis.fetch.bind(globalThis);
  const defaultTimeout = options.timeoutMs ?? 30000;
  const token = () => options.token ?? pageToken();

  // Returns the parsed body as it came (for the few routes that answer without the envelope).
  async function send(
    method: Method,
    path: string,
    opts: RequestOptions = {},
  ): Promise<{ status: number; payload: unknown }> {
    const headers: Record<string, string> = { 'X-QX-Token': token(), Accept: 'application/json' };
    let body: string | FormData | undefined;
    if (opts.form !== undefined) {
      body = opts.form;
    } else if (opts.body !== undefined) {
      headers['Content-Type'] = 'application/json';
      body = JSON.stringify(opts.body);
    }
    const controller = new AbortController();
    const timeoutMs = opts.timeoutMs ?? defaultTimeout;
    const timer = setTimeout(() => controller.abort(), timeoutMs);
    let response: Response;
    let text: string;
    try {
      response = await doFetch(baseUrl + path, { method, headers, body, signal: controller.signal });
      text = await response.text();
    } catch (e) {
      const why = controller.signal.aborted
        ? `no answer within ${Math.round(timeoutMs / 1000)} s`
        : String((e as Error)?.message ?? e);
      throw new NetworkError(`Tillhaven's server did not answer (${why})`);
    } finally {
      clearTimeout(timer);
    }
    let payload: unknown = undefined;
    if (text !== '') {
      try {
        payload = JSON.parse(text);
      } catch {
        throw new ApiError(`The server sent an answer that is not JSON (status ${response.status})`, response.status);
      }
    }
    return { status: response.status, payload };
  }

  // The enveloped routes: data on success, ApiError with the server's message otherwise.
  async function call<T>(method: Method, path: string, opts: RequestOptions = {}): Promise<T> {
    const { status, payload } = await send(method, path, opts);
    if (isObject(payload) && payload.ok === true && status < 400) return payload.data as T;
    throw failure(payload, status);
  }

  // Envelopes with keys beside the data: the list's total and page, or a whole-list failure.
  async function page<T>(path: string): Promise<{ data: T; meta: Record<string, unknown>; status: number }> {
    const { status, payload } = await send('GET', path);
    if (isObject(payload) && payload.ok === true && status < 400)
      return { data: payload.data as T, meta: payload, status };
    throw failure(payload, status);
  }

  const id = (n: number) => {
    if (!Number.isSafeInteger(n) || n < 0) throw new TypeError(`not a record id: ${n}`);
    return String(n);
  };

  return {
    /** Liveness and database health; needs no token. Plain object, not the envelope. */
    async health(timeoutMs = 5000): Promise<Health> {
      const { status, payload } = await send('GET', '/api/health', { timeoutMs });
      if (status === 200 && isObject(payload) && typeof payload.session_id === 'string')
        return payload as unknown as Health;
      throw failure(payload, status);
    },

    settings: {
      /** Called once per page start: the server records the opening of the application. */
      bootstrap: () => call<Bootstrap>('GET', '/api/settings/bootstrap'),
      get: () => call<Record<string, string>>('GET', '/api/settings'),
      update: (values: Record<string, unknown>) =>
        call<{ updated: string[] }>('PATCH', '/api/settings', { body: values }),
      household: () => call<Record<string, HouseholdFact>>('GET', '/api/settings/household'),
      setHousehold: (key: string, value: string | null) =>
        call<{ key: string; value: string | null; changed: boolean }>('POST', '/api/settings/household', {
          body: { key, value },
        }),
      /** Writes every record to a file in the export folder and answers where. */
      exportToFile: (format: 'json' | 'csv') =>
        call<ExportResult>('POST', '/api/settings/export-to-file', { body: { format } }),
    },

    backup: {
      location: () => call<BackupLocation>('GET', '/api/backup/location'),
      /** An empty path goes back to the default folder. */
      setLocation: (path: string) => call<BackupLocation>('POST', '/api/backup/location', { body: { path } }),
      create: () => call<{ filename: string; size: number }>('POST', '/api/backup/create'),
      list: () => call<BackupFile[]>('GET', '/api/backup/list'),
      /** Replaces the whole database with the named backup; a restore may take a while. */
      restore: (filename: string) =>
        call<{ restored: boolean; filename: string }>('POST', '/api/backup/restore', {
          body: { filename },
          timeoutMs: 120000,
        }),
    },

    bankImport: {
      /** Parses a bank file and answers its records; nothing is stored. */
      preview: (file: Blob, filename: string) => {
        const form = new FormData();
        form.append('file', file, filename);
        return call<ImportPreview>('POST', '/api/import/preview', { form, timeoutMs: 120000 });
      },
      /**
       * The same preview sent through XMLHttpRequest, whose upload reports its progress (fetch
       * does not): `onProgress` as bytes go out, `onSent` once the server has them all and is
       * reading. Aborting `signal` rejects with an AbortError.
       */
      previewWithProgress: (file: Blob, filename: string, watch: UploadWatch = {}) =>
        new Promise<ImportPreview>((resolve, reject) => {
          const xhr = new XMLHttpRequest();
          xhr.open('POST', baseUrl + '/api/import/preview');
          xhr.setRequestHeader('X-QX-Token', token());
          xhr.setRequestHeader('Accept', 'application/json');
          xhr.timeout = watch.timeoutMs ?? 300000;
          xhr.upload.onprogress = (e) => {
            if (e.lengthComputable) watch.onProgress?.(e.loaded, e.total);
          };
          xhr.upload.onload = () => watch.onSent?.();
          xhr.onload = () => {
            let payload: unknown = undefined;
            try {
              payload = xhr.responseText === '' ? undefined : JSON.parse(xhr.responseText);
            } catch {
              return reject(
                new ApiError(`The server sent an answer that is not JSON (status ${xhr.status})`, xhr.status),
              );
            }
            if (isObject(payload) && payload.ok === true && xhr.status < 400) resolve(payload.data as ImportPreview);
            else reject(failure(payload, xhr.status));
          };
          xhr.onerror = () => reject(new NetworkError("Tillhaven's server did not answer (the upload failed)"));
          xhr.ontimeout = () =>
            reject(new NetworkError(`Tillhaven's server did not answer (no answer within ${xhr.timeout / 1000} s)`));
          xhr.onabort = () => reject(new DOMException('The upload was cancelled', 'AbortError'));
          if (watch.signal?.aborted) return reject(new DOMException('The upload was cancelled', 'AbortError'));
          watch.signal?.addEventListener('abort', () => xhr.abort(), { once: true });
          const form = new FormData();
          form.append('file', file, filename);
          xhr.send(form);
        }),
      commit: (request: ImportCommit) =>
        call<ImportResult>('POST', '/api/import/commit', { body: request, timeoutMs: 120000 }),
    },

    autoImport: {
      /** The next file the Downloads watcher queued, taken off the queue; null when there is none. */
      next: async () => (await call<QueuedFile | undefined>('GET', '/api/auto-import/pending')) ?? null,
      /** Deletes a downloaded file that turned out not to be a statement (only inside Downloads). */
      deleteFile: (path: string) =>
        call<{ deleted: boolean; filename?: string; reason?: string }>('POST', '/api/auto-import/delete-file', {
          body: { path },
        }),
    },

    ai: {
      status: () => call<AiStatus>('GET', '/api/ai/status'),
    },

    /** What the update server says about newer versions; offline when it could not be asked. */
    updateCheck: () => call<UpdateCheck>('GET', '/api/update-check'),

    debts: {
      list: () => call<Debt[]>('GET', '/api/debt'),
      create: (debt: NewDebt) => call<Debt>('POST', '/api/debt', { body: debt }),
      update: (debtId: number, changes: Partial<NewDebt> & Record<string, unknown>) =>
        call<Debt>('PATCH', `/api/debt/${id(debtId)}`, { body: changes }),
      hide: (debtId: number) => call<{ deleted: number }>('DELETE', `/api/debt/${id(debtId)}`),
      /** Deletes the debt and its history for good; the server keeps a safety copy first. */
      deleteForGood: (debtId: number) => call<DeletedDebt>('DELETE', `/api/debt/${id(debtId)}/permanent`),
      historyAll: () => call<Record<string, HistoryRow[]>>('GET', '/api/debt/history/all'),
      history: (debtId: number) => call<HistoryRow[]>('GET', `/api/debt/history/${id(debtId)}`),
      accelerations: () => call<Accelerations>('GET', '/api/debt/accelerations'),
      simulate: (request: SimulateRequest) => call<SimulateResult>('POST', '/api/debt/simulate', { body: request }),
      decisionImpact: (request: DecisionRequest) =>
        call<DecisionImpact>('POST', '/api/debt/decision-impact', { body: request }),
    },

    accounts: {
      list: () => call<Account[]>('GET', '/api/accounts'),
      /**
       * When the list as a whole cannot be read the server still answers "ok" with no accounts and
       * the reason beside them: that is a failure, not an empty ledger.
       */
      withBalances: async () => {
        const { data, meta, status } = await page<AccountBalance[]>('/api/accounts/with-balances');
        if (typeof meta.error === 'string' && meta.error !== '')
          throw new ApiError(`The accounts could not be read: ${meta.error}`, status);
        return data;
      },
      create: (account: NewAccount) => call<AccountRecord>('POST', '/api/accounts', { body: account }),
      /** Hides the account; its transactions stay, and an account that has some is listed again. */
      archive: (accountId: number) =>
        call<{ archived: number; transactions_preserved: number }>('DELETE', `/api/accounts/${id(accountId)}`),
      recalculate: (accountId: number, anchor: { anchor_balance: number; anchor_date?: string }) =>
        call<Recalculation>('POST', `/api/accounts/${id(accountId)}/recalculate-balances`, { body: anchor }),
    },

    budget: {
      items: () => call<BudgetItem[]>('GET', '/api/budget/items'),
      createItem: (item: NewBudgetItem) => call<{ id: number }>('POST', '/api/budget/items', { body: item }),
      updateItem: (itemId: number, changes: Partial<Pick<BudgetItem, 'name' | 'amount' | 'category'>>) =>
        call<BudgetItem>('PATCH', `/api/budget/items/${id(itemId)}`, { body: changes }),
      deleteItem: (itemId: number) => call<{ deleted: number }>('DELETE', `/api/budget/items/${id(itemId)}`),
      /** The active savings plan, or null when there is none (the answer then has no data). */
      plan: async () => (await call<BudgetPlan | undefined>('GET', '/api/budget/plan')) ?? null,
      createPlan: (plan: NewBudgetPlan) => call<{ id: number }>('POST', '/api/budget/plan', { body: plan }),
      checkIn: (planId: number, checkIn: CheckIn) =>
        call<{ streak: number; total_saved: number }>('POST', `/api/budget/plan/${id(planId)}/checkin`, {
          body: checkIn,
        }),
    },

    transactions: {
      list: async (filter: TransactionFilter = {}): Promise<TransactionPage> => {
        const query = new URLSearchParams();
        for (const [key, value] of Object.entries(filter)) {
          if (value === undefined || value === null || value === '') continue;
          query.set(key, String(value));
        }
        const text = query.toString();
        const { data, meta } = await page<Transaction[]>(`/api/transactions${text ? `?${text}` : ''}`);
        const num = (v: unknown, fallback: number) => (typeof v === 'number' ? v : fallback);
        return {
          rows: data,
          total: num(meta.total, data.length),
          page: num(meta.page, 1),
          perPage: num(meta.per_page, data.length),
        };
      },
      update: (txnId: number, changes: { category?: string; memo?: string | null; cleared?: boolean }) =>
        call<Transaction>('PATCH', `/api/transactions/${id(txnId)}`, { body: changes }),
      remove: (txnId: number) => call<{ deleted: number }>('DELETE', `/api/transactions/${id(txnId)}`),
      /** Deletes every transaction; the server saves a safety copy of the database first and names it. */
      removeAll: () =>
        call<{ deleted: number; backup_filename: string }>('DELETE', '/api/transactions', { timeoutMs: 120000 }),
      bulkClear: (ids: number[], cleared: boolean) =>
        call<{ updated: number }>('POST', '/api/transactions/bulk-clear', { body: { ids, cleared } }),
    },

    categories: {
      list: () => call<Category[]>('GET', '/api/categories'),
    },

    historian: {
      streak: () => call<EngagementStreak>('GET', '/api/historian/streak'),
    },
  };
}

export type Client = ReturnType<typeof createClient>;

/** The page's client: same origin, the token the server injected into the page. */
export const api: Client = createClient();

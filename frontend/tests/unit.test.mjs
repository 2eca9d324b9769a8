// The API client's handling of the envelope, the token and failures, and the formatting rules,
// against a fake fetch (no server).
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';
import { importTs } from './bundle.mjs';

let api;
let fmt;
let debts;
before(async () => {
  api = await importTs('src/api.ts');
  fmt = await importTs('src/format.ts');
  debts = await importTs('src/debts.ts');
});

/** A client whose fetch answers `status` with `body` (text, or a value sent as JSON) and records the calls. */
function clientAnswering(status, body, extra = {}) {
  const calls = [];
  const fetch = async (url, init) => {
    calls.push({ url, init });
    const text = typeof body === 'string' ? body : JSON.stringify(body);
    return new Response(text, { status, headers: { 'Content-Type': 'application/json' } });
  };
  return { client: api.createClient({ token: 'tok', baseUrl: 'http://h', fetch, ...extra }), calls };
}

async function rejection(promise) {
  try {
    await promise;
  } catch (e) {
    return e;
  }
  assert.fail('expected the call to fail');
}

describe('api client', () => {
  test('the transaction list leaves out empty filters and reads the page figures beside the data', async () => {
    const rows = [{ id: 1 }];
    const { client, calls } = clientAnswering(200, { ok: true, data: rows, total: 51, page: 2, per_page: 50 });
    const page = await client.transactions.list({
      account_id: null,
      category: '',
      search: 'Whole Foods',
      from_date: '2026-01-01',
      page: 2,
      per_page: 50,
    });
    assert.deepEqual(page, { rows, total: 51, page: 2, perPage: 50 });
    assert.equal(calls[0].url, 'http://h/api/transactions?search=Whole+Foods&from_date=2026-01-01&page=2&per_page=50');
    await client.transactions.list();
    assert.equal(calls[1].url, 'http://h/api/transactions');
  });

  test('a bank file goes up as a form with the token and no JSON media type; an empty queue is null', async () => {
    const { client, calls } = clientAnswering(200, { ok: true, data: { records: [] } });
    await client.bankImport.preview(new Blob(['a,b\n']), 'march.csv');
    const { init } = calls[0];
    assert.equal(calls[0].url, 'http://h/api/import/preview');
    assert.equal(init.method, 'POST');
    assert.equal(init.headers['X-QX-Token'], 'tok');
    assert.equal(init.headers['Content-Type'], undefined);
    assert.ok(init.body instanceof FormData);
    const file = init.body.get('file');
    assert.deepEqual([file.name, await file.text()], ['march.csv', 'a,b\n']);

    const empty = clientAnswering(200, { ok: true });
    assert.equal(await empty.client.autoImport.next(), null);
  });

  test('debt routes beyond the basic ones: addresses, methods and bodies', async () => {
    const { client, calls } = clientAnswering(200, { ok: true, data: {} });
    await client.debts.deleteForGood(3);
    await client.debts.simulate({ cards: [], budget: 500, strategy: 'snowball' });
    await client.debts.decisionImpact({ one_time_cost: 1200 });
    await client.accounts.list();
    assert.deepEqual(
      calls.map((c) => [c.init.method, c.url, c.init.body ?? null]),
      [
        ['DELETE', 'http://h/api/debt/3/permanent', null],
        ['POST', 'http://h/api/debt/simulate', '{"cards":[],"budget":500,"strategy":"snowball"}'],
        ['POST', 'http://h/api/debt/decision-impact', '{"one_time_cost":1200}'],
        ['GET', 'http://h/api/accounts', null],
      ],
    );
  });

  test('sends the token, the method and a JSON body; answers the envelope data', async () => {
    const debt = { id: 7, name: 'Visa' };
    const { client, calls } = clientAnswering(201, { ok: true, data: debt });
    assert.deepEqual(await client.debts.create({ name: 'Visa', current_balance: 1000 }), debt);
    const [{ url, init }] = calls;
    assert.equal(url, 'http://h/api/debt');
    assert.equal(init.method, 'POST');
    assert.equal(init.headers['X-QX-Token'], 'tok');
    assert.equal(init.headers['Content-Type'], 'application/json');
    assert.deepEqual(JSON.parse(init.body), { name: 'Visa', current_balance: 1000 });
  });

  test('a GET carries no body and no content type', async () => {
    const { client, calls } = clientAnswering(200, { ok: true, data: [] });
    assert.deepEqual(await client.debts.list(), []);
    assert.equal(calls[0].init.body, undefined);
    assert.equal(calls[0].init.headers['Content-Type'], undefined);
  });

  test('an envelope without data (no active plan) reads as null', async () => {
    const { client } = clientAnswering(200, { ok: true });
    assert.equal(await client.budget.plan(), null);
  });

  // Every refusal reaches the caller as an ApiError with the server's own message and status.
  const refusals = [
    ['error envelope', 400, { ok: false, error: 'name is required' }, 'name is required'],
    ['missing record', 404, { ok: false, error: 'Plan not found' }, 'Plan not found'],
    ['unexpected failure', 500, { ok: false, error: 'Internal error (logged)' }, 'Internal error (logged)'],
    [
      'token refused (plain body)',
      403,
      { error: 'Unauthorized', code: 403 },
      "This page was opened by an earlier run of Tillhaven's server: reload the page to carry on.",
    ],
    ['frame failure (plain body)', 500, { error: 'Bootstrap failed', detail: 'x' }, 'Bootstrap failed'],
    ['not JSON', 502, '<html>bad gateway</html>', 'The server sent an answer that is not JSON (status 502)'],
    ['empty body', 405, '', 'The server answered with status 405'],
    ['ok false with status 200', 200, { ok: false, error: 'odd' }, 'odd'],
  ];
  for (const [name, status, body, message] of refusals) {
    test(`refusal: ${name}`, async () => {
      const { client } = clientAnswering(status, body);
      const e = await rejection(client.debts.list());
      assert.ok(e instanceof api.ApiError, `${e}`);
      assert.ok(!(e instanceof api.NetworkError));
      assert.equal(e.message, message);
      assert.equal(e.status, status);
    });
  }

  test('no answer is a NetworkError, not an ApiError', async () => {
    const fetch = async () => {
      throw new TypeError('fetch failed');
    };
    const client = api.createClient({ token: 't', fetch });
    const e = await rejection(client.budget.items());
    assert.ok(e instanceof api.NetworkError);
    assert.ok(!(e instanceof api.ApiError));
    assert.match(e.message, /did not answer \(fetch failed\)/);
  });

  test('an answer that never comes times out as a NetworkError', async () => {
    const fetch = (_url, init) =>
      new Promise((_resolve, reject) => init.signal.addEventListener('abort', () => reject(new Error('aborted'))));
    const client = api.createClient({ token: 't', fetch, timeoutMs: 20 });
    const e = await rejection(client.historian.streak());
    assert.ok(e instanceof api.NetworkError);
    assert.match(e.message, /no answer within/);
  });

  test('health reads the plain object and refuses anything else', async () => {
    const health = { ok: true, version: 'v', session_id: 'abcd1234', db_ok: true, platform: 'Linux' };
    assert.deepEqual(await clientAnswering(200, health).client.health(), health);
    const e = await rejection(clientAnswering(503, { error: 'busy' }).client.health());
    assert.ok(e instanceof api.ApiError);
    assert.equal(e.message, 'busy');
  });

  test('a record id must be a whole number (addresses are never built from other text)', async () => {
    const { client, calls } = clientAnswering(200, { ok: true, data: {} });
    assert.throws(() => client.debts.hide('1/permanent'), TypeError);
    assert.throws(() => client.debts.update(-1, {}), TypeError);
    await client.debts.hide(12);
    assert.equal(calls.length, 1);
    assert.equal(calls[0].url, 'http://h/api/debt/12');
    assert.equal(calls[0].init.method, 'DELETE');
  });

  test('the token comes from the page when not given', async () => {
    globalThis.QX_SESSION_TOKEN = 'from-page';
    try {
      let seen;
      const client = api.createClient({
        fetch: async (_u, init) => ((seen = init.headers['X-QX-Token']), new Response('{"ok":true}')),
      });
      await client.settings.get();
      assert.equal(seen, 'from-page');
    } finally {
      delete globalThis.QX_SESSION_TOKEN;
    }
  });
});

describe('formatting', () => {
  test('money', () => {
    for (const [value, text] of [
      [1234.5, '$1,234.50'],
      [-42.1, '-$42.10'],
      [0, '$0.00'],
      [-0, '$0.00'],
      [null, '—'],
      [undefined, '—'],
      [NaN, '—'],
    ]) {
      assert.equal(fmt.money(value), text, `money(${value})`);
    }
    assert.equal(fmt.moneyWhole(1234.5), '$1,235');
    assert.equal(fmt.moneyWhole(-0.4), '$0');
    assert.equal(fmt.percent(22.99), '22.99%');
    assert.equal(fmt.percent(0), '0%');
  });

  test('months and dates are calendar values, independent of the time zone', () => {
    assert.equal(fmt.monthName('2027-03'), 'March 2027');
    assert.equal(fmt.monthName('2027-13'), '2027-13');
    assert.equal(fmt.dateShort('2026-03-05'), 'Mar 5, 2026');
    assert.equal(fmt.dateShort('2026-03-01T00:00:00'), 'Mar 1, 2026');
    for (const [key, offset, result] of [
      ['2026-01', 0, '2026-01'],
      ['2026-01', 8, '2026-09'],
      ['2026-11', 2, '2027-01'],
      ['2026-01', -1, '2025-12'],
      ['2026-12', 25, '2029-01'],
    ]) {
      assert.equal(fmt.addMonths(key, offset), result, `addMonths(${key}, ${offset})`);
    }
    assert.equal(fmt.currentMonthKey(new Date(2026, 0, 31, 23, 59)), '2026-01');
    assert.equal(fmt.dateTime('2026-03-05T14:07:59'), 'Mar 5, 2026 at 2:07 PM');
    assert.equal(fmt.dateTime('2026-03-05 00:30'), 'Mar 5, 2026 at 12:30 AM');
    assert.equal(fmt.dateTime('2026-03-05'), 'Mar 5, 2026');
  });

  test('counts and sizes', () => {
    assert.equal(fmt.count(100000), '100,000');
    assert.equal(fmt.plural(1, 'row'), '1 row');
    assert.equal(fmt.plural(12345, 'row'), '12,345 rows');
    assert.equal(fmt.plural(2, 'category', 'categories'), '2 categories');
    assert.equal(fmt.fileSize(512), '512 B');
    assert.equal(fmt.fileSize(1536), '1.5 KB');
    assert.equal(fmt.fileSize(5 * 1024 * 1024), '5.0 MB');
  });

  test('durations', () => {
    for (const [months, text] of [
      [0, '0 months'],
      [1, '1 month'],
      [12, '1 year'],
      [14, '1 year 2 months'],
      [25, '2 years 1 month'],
    ]) {
      assert.equal(fmt.duration(months), text);
    }
  });
});

describe('debt readings', () => {
  const row = (month, balance) => ({ month, balance });

  test('the total by month carries a debt at its last recorded balance and leaves out other debts', () => {
    const history = {
      // newest first, as the route sends them
      1: [row('2026-03', 800), row('2026-01', 1000)],
      2: [row('2026-02', 500)],
      3: [row('2026-01', 9999)], // hidden debt: not in the list
      4: [row('2026-02', null), row('2026-01', 50)], // a month without a balance is no reading
    };
    const total = debts.totalByMonth(history, new Set([1, 2, 4]));
    assert.deepEqual(total.months, ['2026-01', '2026-02', '2026-03']);
    assert.deepEqual(total.values, [1050, 1550, 1350]);
  });

  // Month n of a plan named by its number, so the sentences do not depend on today.
  const monthOf = (n) => `month ${n}`;
  const plan = (months, totalInterest = 0) => ({ months, total_interest: totalInterest, totalInterest });

  test('one money format per sentence: cents for every figure once one has cents', () => {
    assert.equal(debts.moneyFor(600, 373)(600), '$600');
    assert.equal(debts.moneyFor(600.5, 373)(373), '$373.00');
    assert.equal(debts.moneyFor(null, 1200)(1200), '$1,200');
    assert.equal(debts.purchaseWhat(1500, 45), 'Paying $1,500 now and $45 a month');
    assert.equal(debts.purchaseWhat(0, 19.99), 'Paying $19.99 a month');
    assert.equal(debts.purchaseWhat(99.5, 0), 'Paying $99.50');
  });

  test('what a purchase does to the date and the interest, as one sentence', () => {
    const cases = [
      [
        { base: plan(10), after: plan(13), months_delta: 3, interest_delta: 373 },
        [1500, 0],
        'Paying $1,500 moves your debt-free date 3 months later, from month 10 to month 13, and costs $373 more in interest.',
      ],
      [
        { base: plan(10), after: plan(10), months_delta: 0, interest_delta: 12 },
        [50.25, 0],
        'Paying $50.25 does not move your debt-free date (still month 10), but costs $12.00 more in interest.',
      ],
      [
        { base: plan(10), after: plan(10), months_delta: 0, interest_delta: 0 },
        [5, 0],
        'Paying $5 does not move your debt-free date (still month 10) and costs no extra interest.',
      ],
      [
        { base: plan(10), after: null, months_delta: null, interest_delta: null },
        [0, 900],
        'Paying $900 a month would leave your minimum payments uncovered, so there would be no debt-free date.',
      ],
      [
        { base: null, after: null, months_delta: null, interest_delta: null },
        [100, 0],
        'Your monthly debt budget does not cover the minimum payments today, so there is no date to move.',
      ],
    ];
    for (const [impact, [once, monthly], expected] of cases)
      assert.equal(debts.impactSentence(impact, once, monthly, monthOf), expected);
    // Never a zero count of months, never a figure "instead of" itself.
    for (const [impact, [once, monthly]] of cases)
      assert.doesNotMatch(debts.impactSentence(impact, once, monthly, monthOf), /\b0 months|instead of/);
  });

  test('saving first says what changes, and no "instead of" the same figure', () => {
    const sf = { price: 600, monthly: 125, months_to_save: 5, months_delta: 3, interest_paying_cash: 373 };
    assert.deepEqual(debts.saveFirstSentences(sf, 373), [
      'Setting aside $125 a month, what is left above your minimum payments, you would have $600 in 5 months.',
      'Paid from savings it still moves your debt-free date 3 months and costs the same $373 more in interest as paying now; the purchase also stays off a card.',
    ]);
    assert.equal(
      debts.saveFirstSentences({ ...sf, interest_paying_cash: 0, months_delta: 0 }, 0)[1],
      'Paid from savings it does not move your debt-free date and costs no extra interest; the purchase also stays off a card.',
    );
    assert.equal(
      debts.saveFirstSentences({ ...sf, interest_paying_cash: 300, months_delta: 0 }, 373)[1],
      'Paid from savings it does not move your debt-free date and costs $300 more in interest instead of $373; the purchase also stays off a card.',
    );
    assert.equal(
      debts.saveFirstSentences({ ...sf, monthly: null, months_to_save: null }, 373)[0],
      'Nothing is left above your minimum payments to save it from.',
    );
  });

  test('the two payoff orders: a tie finishes the same month, never "already the better one"', () => {
    assert.equal(
      debts.orderComparison(plan(12, 300), plan(12, 300), monthOf),
      'Avalanche and snowball finish the same month, month 12, with the same interest.',
    );
    assert.equal(
      debts.orderComparison(plan(12, 300), plan(12, 340), monthOf),
      'Avalanche and snowball finish the same month, month 12, with $40 less interest under avalanche.',
    );
    assert.equal(
      debts.orderComparison(plan(14, 300), plan(12, 280), monthOf),
      'Snowball finishes 2 months sooner than avalanche, with $20 less interest under snowball.',
    );
    assert.equal(debts.orderComparison(plan(12), null, monthOf), '');
    const note = (months_better, interest_better) => ({
      moves_nothing: false,
      interest_cost: 0,
      free_from_months: 12,
      optimal_order: { strategy: 'avalanche', alternative: 'snowball', months_better, interest_better },
    });
    assert.deepEqual(debts.waitingSentences(note(0, 0), monthOf), [
      'From month 13, once your debts are paid off, a purchase has no debt-free date left to delay.',
      'Avalanche and snowball finish the same month, with the same interest.',
    ]);
    assert.equal(
      debts.waitingSentences(note(0, -15), monthOf)[1],
      'Avalanche and snowball finish the same month, though snowball would save $15 in interest.',
    );
    assert.equal(
      debts.waitingSentences(note(2, 40), monthOf)[1],
      'Your avalanche order already finishes 2 months sooner than snowball, and avalanche saves $40 in interest.',
    );
    assert.equal(debts.waitingSentences({ ...note(0, 0), optimal_order: null }, monthOf).length, 1);
  });

  test('paths: only those that hold the date are listed as holding it, each one sentence', () => {
    const path = (kind, fields) => ({
      kind,
      label: '',
      detail: '',
      closes: true,
      cost_months: 0,
      frees_monthly: null,
      available_in_months: null,
      items: [],
      ...fields,
    });
    const paths = [
      path('reallocation', { frees_monthly: 80, cost_months: -1, items: [{ name: 'Restaurants', monthly: 80 }] }),
      path('timing', {
        label: 'wait for Visa',
        closes: false,
        cost_months: 2,
        frees_monthly: 50,
        available_in_months: 7,
      }),
      path('trim', {
        frees_monthly: 55.99,
        items: [
          { name: 'GymCo', monthly: 40 },
          { name: 'StreamCo', monthly: 15.99 },
        ],
      }),
      path('monthly', {}),
      path('substitution', {
        closes: false,
        cost_months: 1,
        items: [
          { months_delta: 1, price: 345 },
          { months_delta: 0, price: 169 },
        ],
      }),
    ];
    const { holding, softening } = debts.splitPaths(paths);
    assert.deepEqual(
      holding.map((p) => p.kind),
      ['reallocation', 'trim', 'monthly'],
    );
    assert.deepEqual(
      softening.map((p) => p.kind),
      ['timing', 'substitution'],
    );
    assert.deepEqual(
      paths.map((p) => debts.pathSentence(p, monthOf, 50.39)),
      [
        'Move $80 a month from Restaurants to your debts: your debt-free date comes 1 month sooner than today.',
        'Wait until Visa is paid off in month 7, which frees $50 a month: your debt-free date still moves 2 months.',
        'Cancel GymCo and StreamCo ($55.99 a month) and put it toward your debts: your debt-free date holds.',
        // A lever with cents leaves the other sentences in whole dollars.
        'Put $50.39 a month more toward your debts: your debt-free date holds.',
        'Choose a cheaper version: one at $345 moves your debt-free date 1 month; one at $169 does not move it.',
      ],
    );
  });

  test('the honest no of a one-time and of a monthly cost, each figure said once', () => {
    assert.deepEqual(
      debts.oneTimeHonestNo({
        gap_months: 14,
        nearest_monthly: 212.5,
        reachable: true,
        named_sources: [{ name: 'Dining', monthly: 30 }],
        named_total: 30,
      }),
      [
        'Nothing on record holds your debt-free date for this purchase: it moves it 1 year 2 months.',
        'Holding the date would take $212.50 a month more toward your debts.',
        'The money your budget can name: Dining $30.00 a month, $30.00 a month in all.',
      ],
    );
    assert.equal(
      debts.oneTimeHonestNo({
        gap_months: 3,
        nearest_monthly: null,
        reachable: false,
        named_sources: [],
        named_total: null,
      }).length,
      2,
    );
    const lines = debts.monthlyHonestNo(
      {
        unaffordable: true,
        max_payable_monthly: 125,
        replaces_monthly: 0,
        after_waiting: {
          name: 'Visa',
          available_in_months: 7,
          frees_monthly: 50,
          max_payable_monthly: 175,
          enough: false,
        },
      },
      monthOf,
    );
    assert.deepEqual(lines, [
      'The most a new monthly cost could be today is $125 a month.',
      'Once Visa is paid off in month 7, $50 a month is freed and up to $175 a month would fit: still short of this cost.',
    ]);
    assert.ok(
      lines.every((l) => !/uncovered/.test(l)),
      'the uncovered minimums are said once, in the headline',
    );
  });

  test('the payoff table runs to the later plan, a finished plan owing nothing', () => {
    assert.deepEqual(debts.scheduleRows([300, 0], [310, 120, 0]), [
      { month: 1, avalanche: 300, snowball: 310 },
      { month: 2, avalanche: 0, snowball: 120 },
      { month: 3, avalanche: 0, snowball: 0 },
    ]);
    assert.deepEqual(debts.scheduleRows(undefined, undefined), []);
  });

  test('the balance a debt counts at', () => {
    assert.equal(debts.debtBalance({ current_balance: 0, begin_balance: 900 }), 0);
    assert.equal(debts.debtBalance({ current_balance: null, begin_balance: 900 }), 900);
    assert.equal(debts.debtBalance({ current_balance: null, begin_balance: null }), null);
  });
});

describe('import wording', () => {
  let imp;
  before(async () => {
    imp = await importTs('src/views/Import.tsx');
  });

  test('rows are counted the way each format writes them, for "Reading N rows…"', () => {
    const cases = [
      ['Date,Description,Amount\r\n2026-01-02,Coffee,-3\r\n\r\n2026-01-03,Tea,-2\r\n', 2],
      ['OFXHEADER:100\n<OFX><STMTTRN><TRNAMT>-1</STMTTRN>\n<stmttrn><TRNAMT>2</stmttrn></OFX>', 2],
      ['!Type:Bank\nD01/02/2026\nT-3\n^\nD01/03/2026\nT-2\n^\n', 2],
      ['Date,Description,Amount\n', 0],
      ['', 0],
    ];
    for (const [text, rows] of cases) assert.equal(imp.estimateRows(text), rows, JSON.stringify(text));
  });

  test('a file is refused by its name and size before anything is sent', () => {
    assert.match(imp.fileProblem({ name: 'holiday.PNG', size: 10 }), /^holiday\.PNG is not a bank file/);
    assert.equal(imp.fileProblem({ name: 'empty.qif', size: 0 }), 'empty.qif is empty.');
    assert.match(imp.fileProblem({ name: 'all.csv', size: 70 * 1024 * 1024 }), /^all\.csv is 70\.0 MB; .* up to 64 MB/);
    for (const name of ['a.csv', 'B.OFX', 'c.qfx', 'd.qbo', 'e.qif', 'f.txt'])
      assert.equal(imp.fileProblem({ name, size: 1 }), '', name);
  });

  test('results say new, already present and left-out rows in plain words', () => {
    const said = (found, created, duplicates, errors = 0) =>
      imp.resultSentence('s.csv', 'Checking', found, { created, duplicates, errors });
    assert.equal(said(1200, 1200, 0), 's.csv: 1,200 new transactions added to Checking.');
    assert.equal(said(6, 5, 1), 's.csv: 5 new transactions added to Checking; 1 was already there and was skipped.');
    assert.equal(said(6, 0, 6), 's.csv: nothing new; all 6 transactions were already in Checking.');
    assert.equal(said(1, 0, 1), 's.csv: nothing new; the one transaction was already in Checking.');
    assert.equal(
      said(10, 1, 3, 2),
      's.csv: 1 new transaction added to Checking; 3 were already there and were skipped. 2 rows could not be read. ' +
        '4 rows without a description or an amount were left out.',
    );
    assert.equal(
      said(2, 0, 0),
      's.csv: nothing was added to Checking. 2 rows without a description or an amount were left out.',
    );
  });

  test('the account offered: the one named for the bank, else the last used, else the only one', () => {
    const accounts = [
      { id: 1, name: 'Everyday', institution: 'Chase' },
      { id: 2, name: 'Amex Gold', institution: null },
      { id: 3, name: 'Savings', institution: null },
    ];
    assert.equal(imp.suggestAccount(accounts, 'chase', 3)?.id, 1);
    assert.equal(imp.suggestAccount(accounts, 'AMEX', null)?.id, 2);
    assert.equal(imp.suggestAccount(accounts, 'Ally', 3)?.id, 3);
    assert.equal(imp.suggestAccount(accounts, null, 99), null);
    assert.equal(imp.suggestAccount([accounts[2]], null, null)?.id, 3);
  });

  test('the preview names a bank but not a bare format, and counts money in and out', () => {
    const rec = (date, amount, type) => ({ date, amount, type, description: 'x', category: 'Other' });
    const records = [
      rec('2026-03-05', 1000.5, 'debit'),
      rec('2026-01-02', 20, 'credit'),
      rec('2026-02-01', 1, 'debit'),
    ];
    const preview = (bank) => ({ bank, records, records_count: 3, category_summary: {}, warnings: [] });
    assert.equal(
      imp.previewSentence(preview('Chase')),
      'Chase: 3 transactions found, dated Jan 2, 2026 to Mar 5, 2026.',
    );
    assert.equal(
      imp.previewSentence(preview('Generic CSV')),
      '3 transactions found, dated Jan 2, 2026 to Mar 5, 2026.',
    );
    assert.equal(
      imp.totalsSentence(records),
      'Money out: $1,001.50 in 2 transactions. Money in: $20.00 in 1 transaction.',
    );
  });
});

describe('contract review', () => {
  let bridge;
  before(async () => {
    bridge = await importTs('src/bridge.ts');
  });

  /** A stand-in for the browser's XMLHttpRequest that answers `status` with `body` once sent. */
  function fakeXhr(status, body) {
    const sent = [];
    class FakeXhr {
      constructor() {
        this.headers = {};
        this.upload = {};
        sent.push(this);
      }
      open(method, url) {
        Object.assign(this, { method, url });
      }
      setRequestHeader(name, value) {
        this.headers[name] = value;
      }
      send(form) {
        this.form = form;
        queueMicrotask(() => {
          this.upload.onload?.();
          Object.assign(this, { status, responseText: JSON.stringify(body) });
          this.onload();
        });
      }
      abort() {}
    }
    return { FakeXhr, sent };
  }

  async function withXhr(status, body, run) {
    const { FakeXhr, sent } = fakeXhr(status, body);
    const saved = globalThis.XMLHttpRequest;
    globalThis.XMLHttpRequest = FakeXhr;
    try {
      return { outcome: await run(), sent };
    } finally {
      globalThis.XMLHttpRequest = saved;
    }
  }

  test("the frame's token refusal says to reload and tells the listeners; a route's own 403 keeps its message", async () => {
    let told = 0;
    const stop = api.onStaleToken(() => told++);
    try {
      const stale = await rejection(clientAnswering(403, { error: 'Unauthorized', code: 403 }).client.settings.get());
      assert.ok(stale instanceof api.StaleTokenError && stale instanceof api.ApiError);
      assert.equal(stale.status, 403);
      assert.match(stale.message, /reload the page/);
      assert.equal(told, 1);

      // Deleting a file outside Downloads is refused 403 in the envelope: not a token matter.
      const outside = { ok: false, error: 'File path is not within the Downloads folder' };
      const refused = await rejection(clientAnswering(403, outside).client.autoImport.deleteFile('/etc/passwd'));
      assert.ok(!(refused instanceof api.StaleTokenError));
      assert.equal(refused.message, 'File path is not within the Downloads folder');
      assert.equal(told, 1);
    } finally {
      stop();
    }
  });

  test('an upload carries the token, and its token refusal is the same reload error', async () => {
    const { outcome, sent } = await withXhr(200, { ok: true, data: { records_count: 0 } }, () =>
      api.createClient({ token: 'tok', baseUrl: 'http://h' }).bankImport.previewWithProgress(new Blob(['x']), 'a.csv'),
    );
    assert.deepEqual(outcome, { records_count: 0 });
    assert.equal(sent[0].method, 'POST');
    assert.equal(sent[0].url, 'http://h/api/import/preview');
    assert.equal(sent[0].headers['X-QX-Token'], 'tok');
    assert.equal(sent[0].form.get('file').name, 'a.csv');

    const { outcome: e } = await withXhr(403, { error: 'Unauthorized', code: 403 }, () =>
      rejection(api.createClient({ token: 'old' }).bankImport.previewWithProgress(new Blob(['x']), 'a.csv')),
    );
    assert.ok(e instanceof api.StaleTokenError, `${e}`);
  });

  test('accounts with balances: a whole-list failure is an error, one unreadable account is kept', async () => {
    const failed = { ok: true, data: [], error: 'no such column: sort_order', trace: '...' };
    const e = await rejection(clientAnswering(200, failed).client.accounts.withBalances());
    assert.ok(e instanceof api.ApiError);
    assert.equal(e.message, 'The accounts could not be read: no such column: sort_order');

    const rows = [{ id: 1, name: 'Checking', error: 'malformed stored date: 2026-13-01', balance: 0 }];
    assert.deepEqual(await clientAnswering(200, { ok: true, data: rows }).client.accounts.withBalances(), rows);
  });

  test("the window's bridge: methods called on it, a failure never escapes, only http(s) addresses", async () => {
    const opened = [];
    globalThis.TillhavenAPI = {
      prefix: 'bridge:',
      // Methods that need their object, and an open whose answer fails later.
      open_external(url) {
        opened.push(this.prefix + url);
        return Promise.reject(new Error('xdg-open failed'));
      },
      pick_folder() {
        return Promise.resolve(this.prefix === 'bridge:' ? '/home/me/exports' : null);
      },
    };
    try {
      assert.equal(bridge.openExternal('https://example.org/download'), true);
      assert.equal(bridge.openExternal('mailto:someone@example.org'), false);
      assert.equal(bridge.openExternal('HTTPS://example.org/'), false);
      assert.deepEqual(opened, ['bridge:https://example.org/download']);
      assert.equal(await bridge.pickFolder(), '/home/me/exports');

      globalThis.TillhavenAPI.pick_folder = () => Promise.reject(new Error('no window'));
      assert.equal(await bridge.pickFolder(), null);
      globalThis.TillhavenAPI.pick_folder = () => Promise.resolve(null);
      assert.equal(await bridge.pickFolder(), null);
      // Let the rejected open settle: an unhandled rejection would fail this run.
      await new Promise((resolve) => setTimeout(resolve, 10));
    } finally {
      delete globalThis.TillhavenAPI;
    }
    assert.equal(bridge.canPickFolder(), false);
    assert.equal(bridge.openExternal('https://example.org/'), false);
    assert.equal(await bridge.pickFolder(), null);
  });
});

describe('latest import', () => {
  test('kept as a setting, read back tolerantly, written as one sentence', async () => {
    const li = await importTs('src/lastImport.ts');
    const kept = { at: '2026-03-05T14:07', file: 'chase.csv', account: 'Chase checking', created: 1200, duplicates: 3 };
    const read = li.readLastImport({ last_import: JSON.stringify(kept) });
    assert.deepEqual(read, kept);
    assert.equal(
      li.lastImportSentence(read),
      'chase.csv into Chase checking on Mar 5, 2026 at 2:07 PM: 1,200 new transactions, 3 already there.',
    );
    assert.equal(li.lastImportSentence({ ...kept, created: 1, duplicates: 0 }).endsWith(': 1 new transaction.'), true);
    for (const bad of [undefined, '', 'not json', '{"at":"x"}', JSON.stringify({ ...kept, created: -1 })])
      assert.equal(li.readLastImport(bad === undefined ? {} : { last_import: bad }), null, String(bad));
  });
});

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
    ['token refused (plain body)', 403, { error: 'Unauthorized', code: 403 }, 'Unauthorized'],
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

  test('the open balances of a payoff plan step down in the month each debt clears', () => {
    const list = [
      { name: 'Visa', current_balance: 1000 },
      { name: 'Car', current_balance: null, begin_balance: 5000 },
      { name: 'Loan', current_balance: 300 }, // never cleared within the plan: still counted
    ];
    const clearedAt = { Visa: { month: 2 }, Car: { month: 4 } };
    assert.deepEqual(debts.openBalancesByMonth(list, clearedAt, 4), [6300, 5300, 5300, 300]);
    assert.deepEqual(debts.openBalancesByMonth(list, clearedAt, 0), []);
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

// The columns every table of debts starts with (Home's summary, the Debts view's list): the name
// as the row's header, then the balance, the rate and the minimum payment.
import type { Debt } from '../api';
import { debtBalance } from '../debts';
import { money, percent } from '../format';

export function DebtColumnHeads() {
  return (
    <>
      <th scope="col">Debt</th>
      <th scope="col" class="num">
        Balance
      </th>
      <th scope="col" class="num">
        Rate
      </th>
      <th scope="col" class="num">
        Minimum
      </th>
    </>
  );
}

export function DebtColumns({ debt }: { debt: Debt }) {
  return (
    <>
      <th scope="row">{debt.name}</th>
      <td class="num">{money(debtBalance(debt))}</td>
      <td class="num">{percent(debt.interest_rate)}</td>
      <td class="num">{money(debt.minimum_payment)}</td>
    </>
  );
}

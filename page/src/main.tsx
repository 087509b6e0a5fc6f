import { render } from 'preact';
import './styles.css';
import iconUrl from '../../icons/icon.ico';
import { nativeBridge } from './bridge';

function App() {
  const bridge = nativeBridge();
  return (
    <main class="shell">
      <img src={iconUrl} width={25} height={25} alt="" />
      <span>Orvessa</span>
      <p>{bridge ? 'Connected to the desktop program.' : 'Native bridge unavailable.'}</p>
    </main>
  );
}

const root = document.getElementById('root');
if (!root) throw new Error('Orvessa could not find its window root.');
render(<App />, root);

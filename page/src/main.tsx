import { render } from 'preact';
import './styles.css';
import { App } from './app';
import { nativeBridge } from './bridge';

const root = document.getElementById('root');
if (!root) throw new Error('Orvessa could not find its window root.');
render(<App bridge={nativeBridge()} />, root);

#!/usr/bin/perl
# quib's command line: the manual (--help, perldoc), --version, -v, and
# every error: bad command lines, scripts that cannot be read or do not
# compile, missing modules, outputs that cannot be written, bad -a, the
# writer missing or failing. A failure leaves nothing under the output's
# name, no temporary file, and an existing output as it was.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use File::Spec;
use TukTest qw(scratch_dir slurp spit run_program);
use QuibTest qw(quib quib_path write_files read_archive);

my $dir = scratch_dir();
write_files($dir,
    'tool.pl'   => "use strict;\nprint \"tool\\n\";\n",
    'syntax.pl' => "use strict;\nmy \$x = ;\n",
    'uses.pl'   => "use strict;\nuse Missing::Module;\n",
    'main.pl'   => "print 1;\n",
    'script'    => "print 1;\n",
    'plain.txt' => "a file\n",
);

subtest 'manual and version' => sub {
    my $r = quib(['--help']);
    is $r->{status}, 0, '--help: status 0';
    like $r->{out}, qr/^NAME\n\s+quib - packs a Perl program/m, '--help: the manual';
    like $r->{out}, qr/--reusable.*--reuse/s, '--help: explains --reusable, which refusals point to';

    require Pod::Checker;
    my $checker = Pod::Checker->new(-warnings => 2);
    open my $null, '>', File::Spec->devnull or die;
    $checker->parse_from_file(quib_path(), $null);
    is $checker->num_errors, 0, 'the POD manual has no errors';
    is $checker->num_warnings, 0, 'nor warnings';

    $r = run_program([ 'perldoc', '-T', quib_path() ]);
    SKIP: {
        skip 'perldoc is not installed (Debian package perl-doc)', 1 if $r->{err} =~ /perl-doc/ || !defined $r->{status};
        like $r->{out}, qr/^NAME\n\s+quib - packs a Perl program/m, 'perldoc shows the manual';
    }

    $r = quib(['--version']);
    like $r->{out}, qr/\Aquib version \d+\.\d+ \(archive runtime 1\.015\)\n\z/, '--version';

    $r = quib(['-v', '-p', 'tool.pl'], cwd => $dir);
    like $r->{err}, qr/^quib: finding the modules tool\.pl needs\n.*^quib: writing tool\.tuk$/ms, '-v: progress';
    $r = quib(['-p', '-o', 'quiet.tuk', 'tool.pl'], cwd => $dir);
    is $r->{err}, '', 'without -v: nothing';
};

# [what, arguments, exit status, message on standard error]
my @errors = (
    ['no script',            [],                         2, qr/\Aquib: give the script to pack\nUsage:/],
    ['two scripts',          ['tool.pl', 'uses.pl'],     2, qr/\Aquib: give one script to pack, not also "uses\.pl"\n/],
    ['an unknown option',    ['--frobnicate', 'tool.pl'], 2, qr/\AUnknown option: frobnicate\n/],
    ['a long cache name',    ['-T', 'x' x 41, 'tool.pl'], 2, qr/\Aquib: the cache name \(-T\) has at most 40 characters and no "\/"\n/],
    ['a missing script',     ['-p', 'nope.pl'],          1, qr/\Aquib: cannot read the script nope\.pl: No such file or directory\n\z/],
    ['a directory',          ['-p', '.'],                1, qr/\Aquib: cannot read the script \.: not a plain file\n\z/],
    ['a syntax error',       ['-p', 'syntax.pl'],        1,
     qr/\Aquib: \S+\/syntax\.pl does not compile:\n.*syntax error at \S+\/syntax\.pl line 2/s],
    ['a missing module',     ['-p', 'uses.pl'],          1,
     qr/\Aquib: cannot find module Missing::Module, used at \S+\/uses\.pl line 2\n\z/],
    ['a script named main.pl', ['-p', 'main.pl'],        1, qr/\Aquib: the script cannot be named main\.pl: .*rename/],
    ['output over the script', ['script'],               1,
     qr/\Aquib: the output script would replace the script; choose another with -o\n\z/],
    ['no output directory',  ['-p', '-o', 'none/x.tuk', 'tool.pl'], 1,
     qr/\Aquib: cannot write none\/x\.tuk: No such file or directory\n\z/],
    ['output below a file',  ['-p', '-o', 'plain.txt/x.tuk', 'tool.pl'], 1,
     qr/\Aquib: cannot write plain\.txt\/x\.tuk: Not a directory\n\z/],
    ['output is a directory', ['-p', '-o', '.', 'tool.pl'], 1, qr/\Aquib: cannot write \.: it is a directory\n\z/],
    ['a missing data file',  ['-p', '-a', 'nope.csv', 'tool.pl'], 1,
     qr/\Aquib: cannot read the data file nope\.csv \(-a nope\.csv\): No such file or directory\n\z/],
    ['a member outside',     ['-p', '-a', 'plain.txt=../x', 'tool.pl'], 1,
     qr/\Aquib: -a plain\.txt=\.\.\/x: the member name must be a relative path without "\.\."\n\z/],
    ['a member twice',       ['-p', '-a', 'plain.txt=x', '-a', 'tool.pl=x', 'tool.pl'], 1,
     qr/\Aquib: two files would be stored as the member x\n\z/],
    ['no writer',            ['--tukl', 'no/tukl', 'tool.pl'], 1,
     qr/\Aquib: cannot find the packed file writer tukl at no\/tukl \(from --tukl\); build it, or name it with --tukl PATH or QUIB_TUKL=PATH/],
    ['a failing writer',     ['--tukl', '/bin/false', 'tool.pl'], 1,
     qr/\Aquib: the packed file writer \/bin\/false ended with status 1\n\z/],
);

for my $case (@errors) {
    my ($what, $args, $status, $message) = @$case;
    my $r = quib($args, cwd => $dir);
    is $r->{status}, $status, "$what: status $status";
    like $r->{err}, $message, "$what: message" or diag $r->{err};
}

# A writer that records how it was called shows quib's side of the call
# exactly: the command line, TUK_VERBATIM, the output renamed into place
# (executables.t runs the real tukl).
subtest 'the call to the writer' => sub {
    write_files($dir, 'writer' => <<'PERL');
#!/usr/bin/perl
open my $log, '>', $ENV{QUIB_TEST_LOG} or die;
print {$log} map({ "$_\n" } @ARGV), 'TUK_VERBATIM=', $ENV{TUK_VERBATIM} // 'unset', "\n";
my ($out) = map { /\A-O(.+)/ ? $1 : () } @ARGV;
open my $in, '<:raw', $ARGV[-1] or die;
open my $to, '>:raw', $out or die;
print {$to} <$in>;
print "Packing \"something\"...\n";
PERL
    chmod 0755, "$dir/writer";
    my %env = (QUIB_TUKL => "$dir/writer", QUIB_TEST_LOG => "$dir/writer.log");
    # [options, expected command line after -B -O<temporary file>, TUK_VERBATIM, writer's lines shown]
    my @cases = (
        [[],                      ['-q'],             'unset', 0],
        [['-T', 'mycache'],       ['-Tmycache', '-q'], 'unset', 0],
        [['-v', '--verbatim'],    [],                  '1',     1],
    );
    for my $case (@cases) {
        my ($options, $expected, $verbatim, $shown) = @$case;
        unlink "$dir/tool";
        my $r = quib([@$options, 'tool.pl'], cwd => $dir, env => \%env);
        is $r->{status}, 0, "quib @$options tool.pl" or diag $r->{err};
        my @log = split /\n/, slurp("$dir/writer.log");
        my ($archive, $setting) = splice @log, -2;
        is_deeply [@log[0, 2 .. $#log]], ['-B', @$expected], "@$options: tukl -B -O... @$expected archive";
        like $log[1], qr/\A-O\Q$dir\E\/\.tool\.quib-\d+-\d+\z/, "@$options: into a temporary file beside the output";
        like $archive, qr{/tool\.tuk\z}, "@$options: the source archive last";
        ok !-e $archive, "@$options: the source archive is removed afterwards";
        is $setting, "TUK_VERBATIM=$verbatim", "@$options: TUK_VERBATIM";
        is $r->{err} =~ /Packing "something"/ ? 1 : 0, $shown, "@$options: the writer's messages " . ($shown ? 'shown' : 'not shown');
        ok -x "$dir/tool" && read_archive("$dir/tool")->memberNamed('script/tool.pl'), "@$options: the output, executable";
    }
};

subtest 'nothing half-written' => sub {
    unlink "$dir/tool";
    my $r = quib(['--tukl', 'no/tukl', 'tool.pl'], cwd => $dir, env => { QUIB_TUKL => undef });
    ok !-e "$dir/tool", 'no executable';
    for my $args (['-p', '-o', 'kept.tuk', 'syntax.pl'], ['-o', 'kept.tuk', '--tukl', '/bin/false', 'tool.pl']) {
        spit("$dir/kept.tuk", "old content\n");
        quib($args, cwd => $dir);
        is slurp("$dir/kept.tuk"), "old content\n", "quib @$args: an existing output stays as it was";
    }
    $r = quib(['tool.pl'], cwd => $dir, env => { QUIB_TUKL => "$dir/plain.txt" });
    like $r->{err}, qr/at \S+plain\.txt \(from QUIB_TUKL\)/, 'QUIB_TUKL names the writer';
    opendir my $dh, $dir or die;
    is_deeply [grep { /\.quib-/ } readdir $dh], [], 'no temporary files left';
};

done_testing;
